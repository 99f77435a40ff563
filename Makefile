# The two commands of the README, each doing its own set-up on a fresh machine.
#   make run   build and run sbsim on the built-in board
#   make test  build and run every test
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: run test setup build clean

setup:
	@scripts/setup.sh

$(BUILD)/build.ninja: | setup
	cmake -S . -B $(BUILD) -G Ninja

build: setup $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/bin/sbsim

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

clean:
	rm -rf $(BUILD)
