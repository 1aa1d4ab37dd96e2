# Thin wrapper around CMake.
BUILD     ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 300
CLANG_ARGS = -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14
JOBS      ?= $(shell nproc)
PREFIX    ?= /usr/local
CMAKE_ARGS ?=
CONFIGURE = cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_ARGS)

.PHONY: all setup setup-dev build build-runtime test asan-test tsan-test fuzz fuzz-ci fuzz-build demo install bench accuracy clean

all: build

# What the library, the host program and the demo need.
setup:
	@bash scripts/setup.sh

# That and what the tests, benchmarks and the Python package need.
setup-dev:
	@bash scripts/setup.sh --dev

# Everything, tests and benchmarks included.
build: setup-dev
	$(CONFIGURE) -DFENCECOUNT_BUILD_TESTS=ON -DFENCECOUNT_BUILD_BENCH=ON
	cmake --build $(BUILD) -j$(JOBS)

# The library and the host program only; a new build directory is set up
# without tests and benchmarks, so their packages are not needed.
build-runtime: setup
	@test -f $(BUILD)/CMakeCache.txt || $(CONFIGURE) -DFENCECOUNT_BUILD_TESTS=OFF -DFENCECOUNT_BUILD_BENCH=OFF
	cmake --build $(BUILD) -j$(JOBS) --target fencecount fencecount_host

test: build
	cd $(BUILD) && ctest --output-on-failure -j$(JOBS)

# Same suite under AddressSanitizer and UndefinedBehaviorSanitizer.
asan-test: setup-dev
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFENCECOUNT_SANITIZE=ON -DFENCECOUNT_BUILD_BENCH=OFF $(CMAKE_ARGS)
	cmake --build $(ASAN_BUILD) -j$(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest --output-on-failure -j$(JOBS)

# The channels-on-threads test under ThreadSanitizer (clang); only it and
# the library are built. What is suppressed, and why: tests/threads/tsan.supp.
tsan-test: setup-dev
	cmake -S . -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CLANG_ARGS) -DFENCECOUNT_TSAN=ON -DFENCECOUNT_BUILD_BENCH=OFF $(CMAKE_ARGS)
	cmake --build $(TSAN_BUILD) -j$(JOBS) --target fencecount_threads_test
	TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$(CURDIR)/tests/threads/tsan.supp" \
	  $(TSAN_BUILD)/tests/fencecount_threads_test

# libFuzzer targets under ASan and UBSan (clang): each runs FUZZ_SECONDS.
fuzz-build: setup-dev
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CLANG_ARGS) -DFENCECOUNT_FUZZ=ON -DFENCECOUNT_BUILD_TESTS=OFF -DFENCECOUNT_BUILD_BENCH=OFF $(CMAKE_ARGS)
	cmake --build $(FUZZ_BUILD) -j$(JOBS) --target settings_fuzz calls_fuzz

fuzz: fuzz-build
	bash scripts/fuzz.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

# What CI runs: a minute each.
fuzz-ci:
	$(MAKE) fuzz FUZZ_SECONDS=60

# The sample video with its default fence; the pictures go to $(BUILD)/demo/.
demo: build-runtime
	@mkdir -p $(BUILD)/demo
	$(BUILD)/fencecount --overlay $(BUILD)/demo/overlay.mp4 --timeline $(BUILD)/demo/timeline.png \
	  --events $(BUILD)/demo/events.csv
	@echo "demo: $(BUILD)/demo/overlay.mp4 (video with foreground, fence and totals), timeline.png, events.csv"

# Header, library, pkg-config file, CMake package, host program, settings
# file and Python package under $(PREFIX).
install: build-runtime
	cmake --install $(BUILD) --prefix $(PREFIX)

bench: build
	$(BUILD)/bench/fencecount_report

# Count error and event F1 on the sample's marked crossings: defaults,
# calibrated, leave-one-out. Writes $(BUILD)/accuracy/calibrated.ini.
accuracy: build
	@bash scripts/accuracy.sh $(BUILD)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD)
