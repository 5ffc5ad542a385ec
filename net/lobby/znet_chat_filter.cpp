// The chat word filter. Letters are folded (case, accents, look-alike
// letters, digits and symbols standing for letters) before matching, and a
// word may be spelt with doubled letters or separators between its letters.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "net/lobby/znet_chat.h"

namespace {

// The built-in list: one entry a line; '~' marks a substring entry, matched
// even inside a longer word (and in scripts written without spaces). The
// insults, slurs and sexual words players hide most often, in English and
// other Latin-script languages, Greek, Cyrillic, Hebrew, Arabic, Devanagari,
// Thai, Chinese, Japanese and Korean. Words with an innocent everyday sense
// ("pic", "bite", "hora", "suka", "Duma") are left out.
constexpr char k_words_text[] = R"WORDS(~fuck
~shit
~cunt
~bitch
~whore
~nigger
~nigga
~faggot
~asshole
~wanker
~motherfuck
~cocksuck
~dickhead
~jizz
~blowjob
~porn
~slut
~cabron
~twat
~bastard
~scheisse
~arschloch
~hurensohn
~fotze
~wichser
~cazzo
~vaffanculo
~puttana
~putain
~mierda
~connard
~pendejo
~chingad
~gilipollas
~maricon
~hijueputa
~caralho
~buceta
~kurwa
~spierdal
~skurwysyn
~chutiya
~madarchod
~behenchod
~bhosdike
~sharmouta
~orospu
~siktir
~blyat
~pizdec
~klootzak
~godverdomme
~操你
~草泥马
~傻逼
~他妈的
~鸡巴
~王八蛋
~婊子
~肏
~屌
~干你娘
~ちんこ
~まんこ
~きちがい
~씨발
~병신
~개새끼
~ควย
~เหี้ย
fucker
fuckers
fucking
fucked
fuckface
fuckwit
motherfucker
shitty
shithead
shitface
bullshit
dipshit
bitches
bitchy
biatch
sonofabitch
bastards
cunts
dick
dicks
dickface
cock
cocks
cocksucker
pussy
pussies
assholes
arsehole
ass
arse
jackass
dumbass
wank
twats
prick
pricks
sluts
slutty
whores
skank
thot
fag
fags
faggots
niggers
niggas
retards
retarded
tard
spastic
spaz
mong
mongoloid
kike
kikes
chink
chinks
gook
gooks
spic
spics
wetback
beaner
raghead
towelhead
jigaboo
darkie
paki
pakis
tranny
trannies
shemale
dyke
dykes
lesbo
jizm
rapey
kys
rape
raped
rapist
rapists
nazi
nazis
kkk
porno
handjob
cum
dildos
boner
tits
titties
boobs
clit
anal
anus
buttfuck
butthole
douche
douchebag
scumbag
shitbag
piss
pisser
bollocks
bugger
tosser
bellend
minge
slag
slags
stfu
gtfo
mofo
fck
fuk
fuq
phuck
phuk
puta
puto
putas
putos
pendeja
pendejos
retard
cabrona
chinga
chingada
chingar
verga
vergas
salope
carajo
joder
jodete
culero
zorra
malparido
mamaguevo
mamahuevo
pinche
conchetumare
culiao
sudaca
malparida
putamadre
marica
porra
foda
fodase
viado
cacete
arrombado
babaca
ojete
vagabunda
merde
pute
encule
enculer
batard
ntm
tapette
jism
couille
couilles
branleur
bougnoule
fdp
scheiss
arsch
wichsers
hure
schlampe
ficken
missgeburt
spast
schwuchtel
kanake
neger
drecksau
vollidiot
stronzo
stronza
troia
coglione
minchia
fanculo
frocio
bastardo
mignotta
zoccola
cornuto
kut
wop
tering
hoer
mongool
flikker
teringlijer
kankerlijer
chuj
huj
pizda
cipa
dupek
wanky
kurwy
kurwo
kurva
hovno
zmrd
kokot
blya
cyka
nahui
nahuy
khuy
ebat
yebat
mudak
pidor
pidoras
gandon
amk
orospucocugu
sikerim
yarrak
gotveren
ibne
jap
fitta
kuk
knulla
fitte
pikk
vittu
geci
fasz
bazmeg
picsa
buzi
szar
shyt
muie
fututi
tangina
gago
puki
kantot
bangsat
kontol
memek
ngentot
bajingan
pukimak
gaand
gandu
phag
chode
harami
bsdk
kunt
zebi
sharmuta
dcm
vcl
kill yourself
go die
neck yourself
hang yourself
die in a fire
heil hitler
sieg heil
white power
son of a bitch
suck my dick
piece of shit
hijo de puta
chinga tu madre
filho da puta
fils de pute
nique ta mere
ta gueule
fick dich
verpiss dich
porco dio
figlio di puttana
putang ina
kos omak
dit me
cunty
cabrón
coño
maricón
jódete
desgraçado
otário
cuzão
enculé
bâtard
gówno
enfoiré
nègre
scheiße
arschlöcher
jebać
čubka
šupak
čurák
كس
şerefsiz
pizdă
μαλάκα
γαμώ
γαμώτο
πούστη
πουτάνα
μουνί
αρχίδι
σκατά
блядь
блять
сука
хуй
хуйня
пизда
пиздец
ебать
ёбаный
мудак
пидор
пидорас
гандон
шлюха
долбоёб
нахуй
говно
мразь
педик
чурка
זונה
שרמוטה
מניאק
חרא
זין
شرموطة
كسمك
منيوك
زب
قحبة
عرص
मादरचोद
भोसड़ी
गांडू
रंडी
हरामी
कमीना
สัส
เย็ด
ชิบหาย
支那
黑鬼
狗日的
去死
死全家
脑残
くたばれ
死ね
クソ
キチガイ
ヤリマン
시발
좆
존나
미친놈
지랄
니애미
썅
nique ta mère
orospu çocuğu
amına koyayım
địt mẹ
đụ má
كس امك
ابن الكلب
בן זונה
כוס אמק
ไอ้สัตว์
ばかやろう
엿먹어
)WORDS";

// One list entry in folded form with its spaces removed, so "go die" is held as the five letters
// "godie". Only the first `length` elements of `letters` hold the entry; the rest may be left over
// from an earlier load.
struct ChatFilterWord {
  uint32_t letters[32];
  int length;
  bool substring;
};

constexpr int kMaxWords = 1024;
// Counts characters, not bytes: a text of 1,024 four-byte characters still fits.
constexpr int kMaxChars = 1024;

// The list, the flags and the two scratch buffers below are shared by every call and have no lock,
// so only one thread may be inside the filter at a time.
ChatFilterWord s_words[kMaxWords];
int s_word_count = 0;
bool s_loaded = false;
bool s_enabled = true;
// The two buffers run in parallel: index i is the same character as typed in s_raw and as folded
// in s_folded. Matching compares the folded one; word edges, masking and the rewrite use the raw
// one.
uint32_t s_raw[kMaxChars];
uint32_t s_folded[kMaxChars];

// Maps a character to the one form used for comparison. List entries and chat text both pass
// through here, so a new mapping applies to both sides at once. The result is one character for
// one character, which keeps positions in the raw and folded buffers aligned.
uint32_t fold(uint32_t c) {
  // Full-width forms move onto ASCII first, so the rules below cover them too: U+FF21 becomes 0x41
  // and then 'a'.
  if (c >= 0xFF01 && c <= 0xFF5E) c -= 0xFEE0;
  if (c < 0x80) {
    if (c >= 'A' && c <= 'Z') return c + 32;
    switch (c) {
      case '!': case '1': return 'i';
      case '$': case '5': return 's';
      case '+': case '7': return 't';
      case '0': return 'o';
      case '3': return 'e';
      case '4': case '@': return 'a';
      case '|': return 'l';
      default: return c;
    }
  }
  if (c >= 0xC0 && c <= 0xFF) {
    if (c == 0xD7 || c == 0xF7) return c;
    // Lower-case letters are shifted onto the capitals so one chain of range checks serves both:
    // 0xE9 becomes 0xC9, which is above 0xC7 and at most 0xCB, giving 'e'.
    const uint32_t u = c >= 0xE0 ? c - 0x20 : c;  // the upper-case half
    if (c == 0xDF) return 's';
    // 0xFF has no capital in this block (less 0x20 it would land on 0xDF), so it is settled before
    // the range checks.
    if (c == 0xFF) return 'y';
    if (u <= 0xC6) return 'a';
    if (u == 0xC7) return 'c';
    if (u <= 0xCB) return 'e';
    if (u <= 0xCF) return 'i';
    if (u == 0xD0) return 'd';
    if (u == 0xD1) return 'n';
    if (u <= 0xD6 || u == 0xD8) return 'o';
    if (u <= 0xDC) return 'u';
    if (u == 0xDD) return 'y';
    if (u == 0xDE) return 't';
    return c;
  }
  if (c >= 0x100 && c <= 0x17F) {
    // Run lengths of consecutive code points sharing a base letter, in code point order. The
    // counts add up to 128, the whole range, so changing one shifts every later run. For 0x10D:
    // the 'a' run ends before 0x106, the 'c' run before 0x10E, so the result is 'c'.
    static constexpr struct {
      char letter;
      int count;
    } k_runs[] = {{'a', 6}, {'c', 8}, {'d', 4}, {'e', 10}, {'g', 8}, {'h', 4}, {'i', 10}, {'j', 4}, {'k', 3}, {'l', 10},
                  {'n', 9}, {'o', 8}, {'r', 6}, {'s', 8}, {'t', 6}, {'u', 12}, {'w', 2}, {'y', 3}, {'z', 6}, {'s', 1}};
    uint32_t at = 0x100;
    for (const auto& r : k_runs) {
      if (c < at + uint32_t(r.count)) return uint32_t(r.letter);
      at += uint32_t(r.count);
    }
    return c;
  }
  if (c >= 0x391 && c <= 0x3A9) return c + 0x20;
  switch (c) {
    case 0x386: case 0x3AC: return 0x3B1;
    case 0x388: case 0x3AD: return 0x3B5;
    case 0x389: case 0x3AE: return 0x3B7;
    case 0x38A: case 0x3AF: return 0x3B9;
    case 0x38C: case 0x3CC: return 0x3BF;
    case 0x38E: case 0x3CD: return 0x3C5;
    case 0x38F: case 0x3CE: return 0x3C9;
    // The word-final sigma is joined with the ordinary one, which is also what the capital folds
    // to.
    case 0x3C2: return 0x3C3;
    case 0x401: case 0x451: return 0x435;
    case 0x404: return 0x454;
    case 0x406: return 0x456;
    case 0x407: return 0x457;
    case 0x490: return 0x491;
    case 0x20AC: return 'e';
    default: break;
  }
  if (c >= 0x410 && c <= 0x42F) return c + 0x20;
  return c;
}

// For folded input, every ASCII character other than a to z separates words, including the digits
// that fold leaves alone (2, 6, 8 and 9). Letters of other scripts are not separators.
bool is_separator(uint32_t c) {
  if (c < 0x80) return !(c >= 'a' && c <= 'z');
  return c == 0xA0 || c == 0xA1 || c == 0xB7 || c == 0xBF || (c >= 0x2000 && c <= 0x206F) ||
         (c >= 0x3000 && c <= 0x303F) || (c >= 0xFF00 && c <= 0xFF0F);
}

// Characters that may stand between the letters of a match. This is narrower than is_separator: a
// slash or a colon ends the attempt.
bool is_skippable(uint32_t c) {
  return c == ' ' || c == 0xA0 || c == '\'' || c == '*' || c == ',' || c == '-' || c == '.' || c == '_' ||
         c == 0x2019;
}

// Decodes one UTF-8 character at p (before end): its byte count, or 0 for
// an invalid or cut-off sequence.
int decode(const unsigned char* p, const unsigned char* end, uint32_t* out) {
  const unsigned char b = p[0];
  int n;
  uint32_t c;
  if (b < 0x80) {
    *out = b;
    return 1;
  } else if ((b & 0xE0) == 0xC0) {
    n = 2;
    c = b & 0x1F;
  } else if ((b & 0xF0) == 0xE0) {
    n = 3;
    c = b & 0x0F;
  } else if ((b & 0xF8) == 0xF0) {
    n = 4;
    c = b & 0x07;
  } else {
    return 0;
  }
  if (end - p < n) return 0;
  for (int i = 1; i < n; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: C3 A9 gives 3, then (3 << 6) | 0x29 = 0xE9.
    c = (c << 6) | (p[i] & 0x3F);
  }
  *out = c;
  return n;
}

// Writes one to four bytes without a terminator, so `out` needs room for four.
int encode(uint32_t c, char* out) {
  if (c < 0x80) {
    out[0] = char(c);
    return 1;
  }
  if (c < 0x800) {
    out[0] = char(0xC0 | (c >> 6));
    out[1] = char(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    out[0] = char(0xE0 | (c >> 12));
    out[1] = char(0x80 | ((c >> 6) & 0x3F));
    out[2] = char(0x80 | (c & 0x3F));
    return 3;
  }
  out[0] = char(0xF0 | (c >> 18));
  out[1] = char(0x80 | ((c >> 12) & 0x3F));
  out[2] = char(0x80 | ((c >> 6) & 0x3F));
  out[3] = char(0x80 | (c & 0x3F));
  return 4;
}

// Rebuilds the list from scratch. Entries are copied in folded form, so `text` need not outlive
// the call. Reading stops once 1,024 entries are held.
void load_words(const char* text) {
  const char* env = std::getenv("ZNET_CHAT_FILTER");
  // Only the first character counts: "0", "false" and "no" switch the filter off, while an unset
  // or empty variable leaves it on. Later changes to the variable have no effect until the next
  // load.
  s_enabled = !(env && (env[0] == '0' || env[0] == 'f' || env[0] == 'F' || env[0] == 'n' || env[0] == 'N'));
  s_word_count = 0;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  while (*p && s_word_count < kMaxWords) {
    const unsigned char* end = p;
    while (*end && *end != '\n') ++end;
    ChatFilterWord& w = s_words[s_word_count];
    w.length = 0;
    w.substring = false;
    const unsigned char* q = p;
    if (q < end && *q == '~') {
      w.substring = true;
      ++q;
    }
    while (q < end) {
      uint32_t c;
      const int n = decode(q, end, &c);
      if (n == 0) {
        // An invalid byte is dropped alone and the rest of the entry is still read.
        ++q;
        continue;
      }
      q += n;
      // Spaces go because match_at skips them in the text anyway; dropping '\r' lets lists with
      // CRLF line ends load.
      if (c == ' ' || c == '\r') continue;
      // An entry longer than 32 letters is kept as its first 32.
      if (w.length < 32) w.letters[w.length++] = fold(c);
    }
    // A blank line leaves the count alone, so the next entry reuses the slot. This guarantees that
    // stored words have a first letter, which the scan reads without checking.
    if (w.length > 0) ++s_word_count;
    p = *end ? end + 1 : end;
  }
  s_loaded = true;
}

void ensure_loaded() {
  if (!s_loaded) load_words(k_words_text);
}

// The end (exclusive) of a match of word w at p among n characters, or -1.
int match_at(const ChatFilterWord& w, int p, int n) {
  // A stretch already masked reads as '*' here and so counts as a word edge.
  if (!w.substring && p > 0 && !is_separator(s_raw[p - 1])) return -1;
  int i = p;
  for (int k = 0; k < w.length; ++k) {
    // Entries of up to three letters must be written without gaps. Longer ones accept any number
    // of skippable characters between letters, so "s-l.a g" matches "slag". The skip stops early
    // if the wanted letter is itself a skippable character, as in an entry containing a hyphen.
    if (k > 0 && w.length > 3)
      while (i < n && is_skippable(s_folded[i]) && s_folded[i] != w.letters[k]) ++i;
    if (i >= n || s_folded[i] != w.letters[k]) return -1;
    ++i;
    // Repeats are swallowed only at the last of a run of equal letters. For "ass", the first 's'
    // takes one character so that the second still finds one, then the second takes the rest:
    // "aasss" matches, "as" does not.
    const bool next_differs = k + 1 == w.length || w.letters[k + 1] != w.letters[k];
    if (next_differs)
      while (i < n && s_folded[i] == w.letters[k]) ++i;
  }
  // The raw character decides, because folding turns '!' into 'i': in "dick!" the mark still ends
  // the word.
  if (!w.substring && i < n && !is_separator(s_raw[i])) return -1;
  return i;
}

}  // namespace

// Marks the list as loaded, so a list set before first use is not replaced by the built-in one.
void znet_chat_filter_load_words(const char* text) { load_words(text ? text : k_words_text); }

bool znet_chat_filter_enabled() {
  ensure_loaded();
  // False for an empty list as well, even when the variable leaves the filter on.
  return s_enabled && s_word_count > 0;
}

int znet_chat_filter_word_count() {
  ensure_loaded();
  return s_word_count;
}

int znet_chat_filter_apply(char* text, size_t capacity) {
  if (!text || capacity == 0) return 0;
  ensure_loaded();
  if (!s_enabled || s_word_count == 0 || text[0] == '\0') return 0;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  const unsigned char* end = p;
  while (size_t(end - p) < capacity && *end) ++end;
  int n = 0;
  while (p < end) {
    // Checked before storing, so exactly 1,024 characters pass. This exit and the one for invalid
    // UTF-8 come before any write to `text`.
    if (n == kMaxChars) return 0;
    uint32_t c;
    const int len = decode(p, end, &c);
    if (len == 0) return 0;
    s_raw[n] = c;
    s_folded[n] = fold(c);
    ++n;
    p += len;
  }
  int matches = 0;
  int pos = 0;
  while (pos < n) {
    // The folded character is tested so that a word may begin with a look-alike: "@ss" starts at
    // 'a'. It also means that an entry whose first letter folds to a separator is never tried.
    if (is_separator(s_folded[pos])) {
      ++pos;
      continue;
    }
    int best = -1;
    for (int w = 0; w < s_word_count; ++w) {
      if (s_words[w].letters[0] != s_folded[pos]) continue;
      const int e = match_at(s_words[w], pos, n);
      // The longest match wins: in "porno" the entry "~porn" ends at 4 and "porno" at 5, so all
      // five characters are masked.
      if (e > best) best = e;
    }
    if (best > pos) {
      // Separators inside the match are masked too: "go die" becomes six asterisks.
      for (int i = pos; i < best; ++i) s_raw[i] = '*';
      ++matches;
      // Scanning resumes after the match, so matches never overlap and each stretch counts once.
      pos = best;
    } else {
      ++pos;
    }
  }
  if (matches == 0) return 0;
  size_t o = 0;
  for (int i = 0; i < n; ++i) {
    char enc[4];
    const int len = encode(s_raw[i], enc);
    // An asterisk is never longer than what it replaces, so this triggers only when the text
    // filled the buffer without a NUL; the tail is then dropped to make room for the terminator.
    if (o + size_t(len) + 1 > capacity) break;
    std::memcpy(text + o, enc, size_t(len));
    o += size_t(len);
  }
  text[o] = '\0';
  return matches;
}

// `src` and `dst` must not overlap, as memcpy is used. A null `src` yields an empty string.
int znet_chat_filter_copy(const char* src, char* dst, size_t capacity) {
  if (!dst || capacity == 0) return 0;
  if (!src) {
    dst[0] = '\0';
    return 0;
  }
  size_t n = 0;
  while (n + 1 < capacity && src[n]) ++n;
  std::memcpy(dst, src, n);
  dst[n] = '\0';
  return znet_chat_filter_apply(dst, capacity);
}
