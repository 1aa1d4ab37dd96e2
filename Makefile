# Thin wrapper around CMake.
BUILD     ?= build
ASAN_BUILD ?= build-asan
JOBS      ?= $(shell nproc)
CMAKE_ARGS ?=

.PHONY: all setup build test asan-test demo bench clean

all: build

setup:
	@bash scripts/setup.sh

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_ARGS)

build: setup $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j$(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j$(JOBS)

# Same suite under AddressSanitizer and UndefinedBehaviorSanitizer.
asan-test: setup
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFENCECOUNT_SANITIZE=ON -DFENCECOUNT_BUILD_BENCH=OFF $(CMAKE_ARGS)
	cmake --build $(ASAN_BUILD) -j$(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest --output-on-failure -j$(JOBS)

# The sample video with its default fence; the pictures go to $(BUILD)/demo/.
demo: build
	@mkdir -p $(BUILD)/demo
	$(BUILD)/fencecount --overlay $(BUILD)/demo/overlay.mp4 --timeline $(BUILD)/demo/timeline.png \
	  --events $(BUILD)/demo/events.csv
	@echo "demo: $(BUILD)/demo/overlay.mp4 (video with foreground, fence and totals), timeline.png, events.csv"

bench: build
	$(BUILD)/bench/fencecount_bench

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
