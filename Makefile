# The two commands of the README, each doing its own set-up on a fresh machine:
#   make run   build and run sbsim on the built-in board
#   make test  build and run every test
# and the longer checks:
#   make test-sanitize   every test again, built with clang, AddressSanitizer and UBSan
#   make fuzz SECONDS=N  every fuzzer for N seconds (default 60)
#   make bench           the benchmarks
BUILD ?= build
SANITIZE_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
SECONDS ?= 60
JOBS ?= $(shell nproc)
CLANG = -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DSB_BUILD_FIRMWARE_IMAGE=OFF

.PHONY: run test test-sanitize fuzz bench setup build clean

setup:
	@scripts/setup.sh

build: setup
	cmake -S . -B $(BUILD) -G Ninja
	cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/bin/sbsim

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

test-sanitize: setup
	cmake -S . -B $(SANITIZE_BUILD) -G Ninja $(CLANG) -DSB_SANITIZE=ON -DSB_BUILD_FIRMWARE_IMAGE=ON
	cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	ctest --test-dir $(SANITIZE_BUILD) --output-on-failure -j $(JOBS)

fuzz: setup
	cmake -S . -B $(FUZZ_BUILD) -G Ninja $(CLANG) -DSB_FUZZ=ON
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzzers
	scripts/run-fuzzers.sh $(FUZZ_BUILD) $(SECONDS)

bench: build
	cmake --build $(BUILD) -j $(JOBS) --target benchmarks
	for b in $(BUILD)/bin/*Benchmark; do $$b; done

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD) $(FUZZ_BUILD)
