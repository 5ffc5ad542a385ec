# Two entry points do everything on a fresh Debian 12 machine:
#   make run   ARGS="..."   install dependencies, build, run kestralon
#   make test               install dependencies, build, run every test
#   make fuzz FUZZ_SECONDS=600   run every fuzz target that long (side by side)
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

FUZZ_SECONDS ?= 600

.PHONY: all deps configure build run test bench fuzz clean

all: build

deps:
	./scripts/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD_DIR) -G Ninja $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	$(BUILD_DIR)/bin/kestralon $(ARGS)

# Tests that open windows or GL/Vulkan contexts get a private X server.
test: build
	cd $(BUILD_DIR) && xvfb-run -a -s "-screen 0 1920x1080x24" \
	  ctest --output-on-failure -j $(JOBS) --timeout 600

# Every benchmark, then one line per speed target (measured, target,
# PASS/BELOW) gathered at the end.
bench: build
	cmake --build $(BUILD_DIR) --target benchmarks -j $(JOBS)
	rm -f $(BUILD_DIR)/bench-summary.txt
	for b in $(BUILD_DIR)/bench/*; do echo "== $$b"; \
	  KESTRALON_BENCH_SUMMARY=$(abspath $(BUILD_DIR))/bench-summary.txt "$$b" || exit 1; done
	@echo "== speed targets"
	@cat $(BUILD_DIR)/bench-summary.txt

fuzz: build
	./scripts/run-fuzz.sh --all $(FUZZ_SECONDS) $(BUILD_DIR)/fuzz/targets.list

clean:
	rm -rf $(BUILD_DIR)
