# The two commands of the README, each doing its own set-up on a fresh machine:
#   make run   build and run sbsim on the built-in board
#   make test  build and run every test
# and the longer checks:
#   make test-sanitize   every test again, built with clang, AddressSanitizer and UBSan
#   make fuzz SECONDS=N  every fuzzer for N seconds (default 60)
#   make bench           the benchmarks
#   make coverage        what the example boards reach of the driver, on both images
BUILD ?= build
SANITIZE_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
SECONDS ?= 60
JOBS ?= $(shell nproc)
# The sanitizer runs skip what the emulator library itself never frees.
LSAN = LSAN_OPTIONS=suppressions=$(CURDIR)/Tests/Sanitizer/lsan.supp
CLANG = -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DSB_BUILD_FIRMWARE_IMAGE=OFF

.PHONY: run test test-sanitize fuzz bench coverage build clean

# Everything: the images, sbsim, the tests and the benchmarks.
build:
	@scripts/setup.sh test
	cmake -S . -B $(BUILD) -G Ninja -DSB_BUILD_TESTS=ON
	cmake --build $(BUILD) -j $(JOBS)

# Only what the run needs: sbsim and both images. A fresh build directory is
# configured without the tests, so that their packages are not needed.
run:
	@scripts/setup.sh run
	cmake -S . -B $(BUILD) -G Ninja $(if $(wildcard $(BUILD)/CMakeCache.txt),,-DSB_BUILD_TESTS=OFF)
	cmake --build $(BUILD) -j $(JOBS) --target sbsim SbServiceProtocolDxe FirmwareImage
	$(BUILD)/bin/sbsim

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

test-sanitize:
	@scripts/setup.sh sanitize
	cmake -S . -B $(SANITIZE_BUILD) -G Ninja $(CLANG) -DSB_SANITIZE=ON -DSB_BUILD_FIRMWARE_IMAGE=ON
	cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	$(LSAN) ctest --test-dir $(SANITIZE_BUILD) --output-on-failure -j $(JOBS)

fuzz:
	@scripts/setup.sh fuzz
	cmake -S . -B $(FUZZ_BUILD) -G Ninja $(CLANG) -DSB_FUZZ=ON
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzzers
	$(LSAN) scripts/run-fuzzers.sh $(FUZZ_BUILD) $(SECONDS)

bench: build
	cmake --build $(BUILD) -j $(JOBS) --target benchmarks
	for b in $(BUILD)/bin/*Benchmark; do $$b; done

# The driver's lines and branches the example boards reach, on both images:
# lcov.info and html/ in $(BUILD)/coverage/host and $(BUILD)/coverage/firmware.
# The reports go to /dev/null; the summary lines and any failure to the terminal.
coverage: build
	$(BUILD)/bin/sbsim run docs/examples --json --coverage $(BUILD)/coverage/host > /dev/null
	$(BUILD)/bin/sbsim run docs/examples --json --coverage $(BUILD)/coverage/firmware \
	  --image $(BUILD)/bin/SbServiceProtocolDxe.efi > /dev/null

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD) $(FUZZ_BUILD)
