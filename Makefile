# The two everyday commands. Both install what is missing, configure and build.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all build run test bench format deps clean

all: build

deps:
	@tools/install-deps

$(BUILD)/build.ninja: CMakeLists.txt | deps
	cmake -S . -B $(BUILD) -G Ninja

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

run: build
	tools/run-stage $(BUILD)/stage

test: build
	tools/with-display ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) $(CTEST_ARGS)

# The speed goals (bench/): built with everything, run here only, never by ctest.
bench: build
	cmake --build $(BUILD) --target bench_run

format:
	@tools/format

clean:
	rm -rf $(BUILD)
