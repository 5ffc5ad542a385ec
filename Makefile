# Two entry points do everything on a fresh Debian 12 machine:
#   make run                install dependencies, build, boot the demo disc
#   make run   ARGS="..."   install dependencies, build, run kestralon with ARGS
#   make test               install dependencies, build, run every test
#   make fuzz FUZZ_SECONDS=600   run every fuzz target that long, FUZZ_JOBS side by
#                                (default one per processor)
#   make soak               long netplay runs through every impairment and a long held-tip match
#   make memory-soak        a 30-minute demo run whose resident memory stays flat
#   make exit-soak          every way out, ten times each beside 16 busy loops
#   make tsan-demo / asan-demo   the demo under ThreadSanitizer / ASan+UBSan
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
# Build and tests use Debian's interpreters (scripts/install-deps.sh installs
# them, with python3-numpy): a version manager's shim that comes first on
# PATH costs a second or more of every one of the tests' many python3 starts.
export PATH := /usr/bin:$(PATH)
CMAKE_FLAGS ?=

FUZZ_SECONDS ?= 600
FUZZ_JOBS ?= $(shell nproc)
TSAN_FRAMES ?= 300
ASAN_FRAMES ?= 3600
SOAK_MINUTES ?= 30

.PHONY: all deps configure build fuzz-build run test bench fuzz soak memory-soak exit-soak tsan-demo asan-demo screenshots clean

all: build

# The dependency script runs again only when its text changed since it last
# succeeded here (a stamp holding its checksum); configuring runs only when
# the build folder has no cache yet or CMAKE_FLAGS asks for something (Ninja
# reconfigures by itself when a CMake file changes). A no-op `make run`
# therefore goes straight to the build check.
DEPS_STAMP = $(BUILD_DIR)/.install-deps.sha256

deps:
	@sum=$$(sha256sum scripts/install-deps.sh | cut -d' ' -f1); \
	if [ "$$(cat $(DEPS_STAMP) 2>/dev/null)" != "$$sum" ]; then \
	  ./scripts/install-deps.sh && mkdir -p $(BUILD_DIR) && echo "$$sum" > $(DEPS_STAMP); \
	fi

configure: deps
	@if [ ! -f $(BUILD_DIR)/CMakeCache.txt ] || [ -n "$(strip $(CMAKE_FLAGS))" ]; then \
	  cmake -S . -B $(BUILD_DIR) -G Ninja $(CMAKE_FLAGS); \
	fi

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

# The fuzz targets' second, instrumented build tree (clang-14): only
# `make fuzz` needs it (the tests replay the seeds through harnesses of the
# main build). Its own ninja takes the same job count.
fuzz-build: build
	CMAKE_BUILD_PARALLEL_LEVEL=$(JOBS) cmake --build $(BUILD_DIR) --target kestralon_fuzz_tree -j $(JOBS)

# Without ARGS: the demo disc (tests/demo) in the product flavour, in a
# window with the software renderer (RENDERER=vulkan or opengl for another)
# and sound. It runs in $(BUILD_DIR)/demo-data,
# which holds its settings, memory cards, saves and run reports, so nothing
# is written beside the sources.
DEMO_DATA = $(abspath $(BUILD_DIR))/demo-data
RENDERER ?= software
DEMO_ARGS = --no-launcher --windowed --renderer $(RENDERER) \
  --bios $(abspath $(BUILD_DIR))/guest/demo_loader.rom \
  --disc $(abspath $(BUILD_DIR))/demo/demo.cue \
  --data-dir $(DEMO_DATA)

run: build
ifeq ($(strip $(ARGS)),)
	mkdir -p $(DEMO_DATA)
	cd $(DEMO_DATA) && $(abspath $(BUILD_DIR))/bin/kestralon_bundled $(DEMO_ARGS)
else
	$(BUILD_DIR)/bin/kestralon $(ARGS)
endif

# Tests that open windows or GL/Vulkan contexts get a private X server,
# held by one connection of its own so it never resets under a test.
test: build
	cd $(BUILD_DIR) && xvfb-run -a -s "-screen 0 1920x1080x24" \
	  python3 $(CURDIR)/tests/support/with_x.py --hold-current -- \
	  ctest --output-on-failure -j $(JOBS) --timeout 600

# Every benchmark, then one line per speed target (measured, target,
# PASS, or BELOW a floor or ABOVE a ceiling) gathered at the end.
bench: build
	cmake --build $(BUILD_DIR) --target benchmarks -j $(JOBS)
	rm -f $(BUILD_DIR)/bench-summary.txt
	for b in $(BUILD_DIR)/bench/*; do echo "== $$b"; \
	  KESTRALON_BENCH_SUMMARY=$(abspath $(BUILD_DIR))/bench-summary.txt "$$b" || exit 1; done
	@echo "== speed targets"
	@cat $(BUILD_DIR)/bench-summary.txt

# The launcher's screens at 1100 x 880 for the documentation
# (docs/screens/, and docs/dashboard.png), taken by its own scripted
# automation on a private X server.
screenshots: build
	xvfb-run -a -s "-screen 0 1920x1080x24" python3 scripts/launcher-screenshots.py $(BUILD_DIR) docs

# Long netplay runs through every impairment, and a 3,600-tick rollback
# match holding its tips over a late, lossy link (not part of `make test`);
# ZNET_SOAK_TICKS sets the length of each library run.
soak: build
	$(BUILD_DIR)/tests/net/znet/netns/znet_netns_tests --gtest_also_run_disabled_tests --gtest_filter='*Soak*'
	python3 tests/demo/check_netplay.py tip_hold_soak $(BUILD_DIR)/bin/kestralon_bundled \
	  $(BUILD_DIR)/guest/demo_loader.rom $(BUILD_DIR)/demo/demo.cue

# ThreadSanitizer over a demo run with the debug server and its phase sampler
# (a second whole build in build-tsan; not part of `make test`).
tsan-demo: deps
	JOBS=$(JOBS) BUILD_DIR=$(BUILD_DIR) ./scripts/tsan-demo.sh $(TSAN_FRAMES)

# AddressSanitizer + UndefinedBehaviorSanitizer over the product flavour: the
# demo in each renderer, a rollback match of two processes, the launcher's
# window tests and the mod and texture-pack checks (a second whole build in
# build-asan; not part of `make test`).
asan-demo: deps
	JOBS=$(JOBS) BUILD_DIR=$(BUILD_DIR) ./scripts/asan-demo.sh $(ASAN_FRAMES)

# The demo for SOAK_MINUTES minutes of play in a window: prints how much its
# resident memory grew after the first minute (at most 1 MiB), and apart from
# it the pages of the overlay libraries it loaded.
memory-soak: build
	xvfb-run -a -s "-screen 0 1280x1024x24" python3 scripts/memory-soak.py \
	  $(BUILD_DIR)/bin/kestralon_bundled $(BUILD_DIR)/guest/demo_loader.rom $(BUILD_DIR)/demo/demo.cue \
	  --minutes $(SOAK_MINUTES)

# Every way out of the product flavour (window close, SIGTERM, SIGINT,
# PSX_EXIT_AFTER_MS) for each renderer and the launcher, EXIT_REPEAT times
# each ended beside EXIT_BUSY busy loops, which rest while the runs start (not
# part of `make test`, which runs each twice beside one busy loop per
# processor).
EXIT_REPEAT ?= 10
EXIT_BUSY ?= 16
EXIT_JOBS ?= 4
exit-soak: build
	python3 tests/host/check_exits.py $(BUILD_DIR)/bin/kestralon_bundled $(BUILD_DIR)/guest/demo_loader.rom \
	  $(BUILD_DIR)/demo/demo.cue $(BUILD_DIR)/demo/fmv_hd.zip $(BUILD_DIR)/tests/host/exit-work \
	  $(EXIT_REPEAT) $(EXIT_JOBS) $(EXIT_BUSY)

fuzz: fuzz-build
	./scripts/run-fuzz.sh --all $(FUZZ_SECONDS) $(BUILD_DIR)/fuzz/targets.list $(FUZZ_JOBS)

clean:
	rm -rf $(BUILD_DIR)
