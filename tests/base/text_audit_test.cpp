// The text audit's rules on one frame's items: which texts a player cannot
// read whole.
#include "base/text_audit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using text_audit::Box;
using text_audit::Item;

int g_layer_a, g_layer_b;

Item text(const char* t, Box rect, Box clip, const void* layer = &g_layer_a, bool scrolls = false) {
  Item i;
  i.text = t;
  i.rect = rect;
  i.clip = clip;
  i.layer = layer;
  i.scrolls = scrolls;
  return i;
}

Item frame(Box rect, const void* layer = &g_layer_a) {
  Item i;
  i.frame = true;
  i.rect = rect;
  i.clip = {0, 0, 2000, 2000};
  i.layer = layer;
  return i;
}

// "kind:text[>other]" for each fault, in order.
std::vector<std::string> faults(const std::vector<Item>& items) {
  std::vector<std::string> out;
  for (const auto& f : text_audit::check(items)) {
    std::string s = f.kind + ":" + f.item->text;
    if (f.other) s += ">" + (f.other->frame ? std::string("frame") : f.other->text);
    out.push_back(s);
  }
  return out;
}

const Box kWindow{0, 0, 400, 300};

TEST(TextAudit, ClippedIsAnyCutAcrossTheSidesAndAcrossTheEndsOfAWindowThatDoesNotScroll) {
  struct Case {
    const char* what;
    Item item;
    bool clipped;
  } cases[] = {
      {"inside", text("a", {10, 10, 390, 28}, kWindow), false},
      {"under a pixel over is rounding", text("a", {10, 10, 400.4f, 28}, kWindow), false},
      {"past the right edge", text("a", {10, 10, 420, 28}, kWindow), true},
      {"before the left edge", text("a", {-30, 10, 80, 28}, kWindow), true},
      {"a button's label wider than the button", text("Generate & rebuild", {100, 50, 340, 68}, {110, 40, 300, 80}),
       true},
      {"under the bottom of a fixed window", text("a", {10, 290, 100, 308}, kWindow), true},
      {"a row half scrolled out of a list", text("a", {10, 290, 100, 308}, kWindow, &g_layer_a, true), false},
      {"wider than a list that scrolls", text("a", {10, 10, 500, 28}, kWindow, &g_layer_a, true), true},
      {"scrolled away entirely", text("a", {10, 400, 100, 418}, kWindow), false},
  };
  for (const Case& c : cases) {
    const auto got = faults({c.item});
    EXPECT_EQ(got, c.clipped ? std::vector<std::string>{"clipped:" + c.item.text} : std::vector<std::string>{})
        << c.what;
  }
}

TEST(TextAudit, AnEllipsisIsAFaultWhateverTheClip) {
  Item tab = text("Presentation", {10, 10, 120, 28}, kWindow);
  tab.elided = true;
  EXPECT_EQ(faults({tab}), (std::vector<std::string>{"elided:Presentation"}));
}

TEST(TextAudit, TextsOfOneLayerThatCoverEachOtherOverlapOnceAPair) {
  const Item label = text("native-size steps.", {10, 10, 200, 28}, kWindow);
  const Item button = text("-", {190, 12, 198, 30}, kWindow);
  EXPECT_EQ(faults({label, button}), (std::vector<std::string>{"overlap:native-size steps.>-"}));
  // Touching edges and lines stacked without spacing are fine.
  EXPECT_TRUE(faults({text("a", {10, 10, 100, 28}, kWindow), text("b", {100, 10, 150, 28}, kWindow),
                      text("c", {10, 28, 100, 46}, kWindow)})
                  .empty());
  // A popup's texts lie over the window beneath, not in it.
  EXPECT_TRUE(faults({label, text("-", {190, 12, 198, 30}, kWindow, &g_layer_b)}).empty());
  // The same words a pixel apart are a shadow; other words are not.
  EXPECT_TRUE(faults({label, text("native-size steps.", {11, 11, 201, 29}, kWindow)}).empty());
  EXPECT_EQ(faults({label, text("native-size", {11, 11, 120, 29}, kWindow)}).size(), 1u);
  // What the clip hides cannot overlap: a row scrolled under a header.
  EXPECT_TRUE(faults({text("row", {10, -20, 100, -2}, kWindow, &g_layer_a, true),
                      text("header", {10, -20, 100, -2}, {0, -40, 400, 0}, &g_layer_b)})
                  .empty());
}

TEST(TextAudit, ATextRunningAcrossAFramesEdgeOverlapsItButOneInsideItDoesNot) {
  const Item minus = frame({180, 8, 212, 38});
  EXPECT_EQ(faults({text("native-size steps.", {10, 10, 200, 28}, kWindow), minus}),
            (std::vector<std::string>{"overlap:native-size steps.>frame"}));
  EXPECT_TRUE(faults({text("-", {192, 14, 200, 32}, kWindow), minus}).empty()) << "a button's own label";
  EXPECT_TRUE(faults({text("50%", {300, 14, 330, 32}, kWindow), minus}).empty()) << "beside it";
  // A label cut by its own button is one fault, not two.
  EXPECT_EQ(faults({text("rebuild", {180, 14, 240, 32}, {180, 8, 212, 38}), minus}),
            (std::vector<std::string>{"clipped:rebuild"}));
}

}  // namespace
