# The two commands a newcomer needs: `make run` and `make test`.
# Both install what is missing first, so they work on a fresh Debian 12 machine.

JOBS ?= $(shell nproc)
BUILD := build
ASAN_BUILD := build/asan

.PHONY: all deps configure build test test-asan run bench clean

all: build

deps:
	@VQ_JOBS=$(JOBS) scripts/install-deps

configure: deps
	@cmake --preset default >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	@scripts/run-tests $(BUILD) $(ASAN_BUILD) $(JOBS)

run: build
	@scripts/run-demo $(BUILD)

bench: build
	@scripts/run-benchmarks $(BUILD)

clean:
	rm -rf $(BUILD)
