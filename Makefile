# The two everyday commands. Both install what is missing, configure and build. The runs of
# tests, benchmarks and fuzz targets get a temp folder of their own (tools/with-scratch),
# removed when they end.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all build run test bench format deps clean check-asan check-tsan fuzz

all: build

deps:
	@tools/install-deps

$(BUILD)/build.ninja: CMakeLists.txt | deps
	cmake -S . -B $(BUILD) -G Ninja

# The test programs' own sources build with TAVRO_TEST_FLAGS (cmake/Tavro.cmake: -Og -g1, line
# tables only); to step through a test in a debugger, reconfigure with full debug information:
#   cmake -B build -DTAVRO_TEST_FLAGS="-O0 -g" && make build
# The core and the test programs compile with precompiled headers (cmake/Tavro.cmake,
# TAVRO_PCH), which hide a source's missing include of one of them; the fuzz build compiles
# the core without, and -DTAVRO_PCH=OFF does so here.
build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

run: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS) --target stage
	tools/run-stage $(BUILD)/stage

# CTEST_ARGS narrows the selection as ctest's own arguments do (-R, -E, -L).
test: build
	tools/with-scratch tools/with-display tools/run-tests $(BUILD) $(JOBS) $(CTEST_ARGS)

# The sanitizer runs, each in its own build folder (build-asan/, build-tsan/): address and
# undefined behaviour over every unit and sim test, threads over the threaded tests.
check-asan: deps
	JOBS=$(JOBS) tools/with-scratch tools/sanitize/run asan

check-tsan: deps
	JOBS=$(JOBS) tools/with-scratch tools/sanitize/run tsan

# The fuzz targets of the readers of outside files, built with clang in build-fuzz/: each
# replays its seed corpus, then fuzzes for FUZZ_SECONDS (default 5).
fuzz: deps
	JOBS=$(JOBS) tools/with-scratch tools/fuzz/run

# The speed goals (bench/): built with everything, run here only, never by ctest.
bench: build
	tools/with-scratch cmake --build $(BUILD) --target bench_run

format:
	@tools/format

clean:
	rm -rf $(BUILD)
