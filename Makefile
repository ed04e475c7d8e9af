# The two commands a newcomer needs: `make run` and `make test`.
BUILD_DIR ?= build
GENERATOR := Ninja
# Developers and CI build alike (Release, no debug info), so one compiler cache serves both;
# `make build DEBUG_INFO=ON` (or `make test DEBUG_INFO=ON`) keeps debug information.
BUILD_TYPE ?= Release
DEBUG_INFO ?= OFF
JOBS ?= $(shell nproc)
# One compiler cache for every checkout on the machine, CI's clean clones included.
export CCACHE_DIR ?= $(HOME)/.cache/lexora-ccache

.PHONY: install bench-deps fuzz-deps generator-deps train-deps configure build run \
	test-configure build-tests suite test fuzz clean

# What `make run` and `make test` need; the other groups are for those who work on them.
install:
	./scripts/install-deps.sh

# The benchmarks under bench/ (left out of the build without Google Benchmark) and what
# they compare against or read; run `make build` after it.
bench-deps:
	./scripts/install-deps.sh bench

fuzz-deps:
	./scripts/install-deps.sh fuzz

# The data packages the checked-in generators read.
generator-deps:
	./scripts/install-deps.sh generators

# What tools/nmt_training needs to train a translation model (not part of `make test`):
# PyTorch with the OpenMP OpenBLAS (the reference BLAS is ten times slower), SentencePiece,
# and the Bible modules the corpus comes from.
train-deps:
	./tools/nmt_training/install-deps.sh

configure: install
	cmake -S . -B $(BUILD_DIR) -G $(GENERATOR) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DLEXORA_DEBUG_INFO=$(DEBUG_INFO)

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

# Builds what it runs (the app and the package tools, not the tests or benchmarks), then the
# de-en and en-es packages, serves them from 127.0.0.1 and drives the app through download,
# install and translations; the packages stay installed in $(BUILD_DIR)/demo/data, and the
# last line printed is the command that translates with them.
run: configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target lexora_run
	./scripts/demo.sh $(BUILD_DIR)

# `make test` is what `.ci/run` runs: one build of the test executables and what they run
# (not the benchmarks), under AddressSanitizer and UBSan in its own build directory, and
# every suite there. The suppressions in scripts/sanitize/ say why each is there. clang
# builds that tree: instrumented, it compiles in two thirds of GCC's time (the optimised
# build stays with GCC, and the tree builds warning-free with both).
SANITIZE_DIR ?= build-sanitize
SANITIZE_CC ?= clang
SANITIZE_CXX ?= clang++
SANITIZE_ENV := LSAN_OPTIONS=suppressions=$(CURDIR)/scripts/sanitize/lsan.supp:print_suppressions=0 \
	UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:suppressions=$(CURDIR)/scripts/sanitize/ubsan.supp

# A tree configured for another compiler starts afresh: CMake would wipe its cache itself and
# lose the options given here, building the tests without the sanitizers.
test-configure: install
	@cached=$$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' $(SANITIZE_DIR)/CMakeCache.txt 2>/dev/null); \
	if [ -n "$$cached" ] && [ "$$(command -v $$cached)" != "$$(command -v $(SANITIZE_CXX))" ]; then \
	  echo "$(SANITIZE_DIR) was configured for $$cached: configuring it afresh for $(SANITIZE_CXX)"; \
	  rm -rf $(SANITIZE_DIR)/CMakeCache.txt $(SANITIZE_DIR)/CMakeFiles; \
	fi
	cmake -S . -B $(SANITIZE_DIR) -G $(GENERATOR) -DCMAKE_BUILD_TYPE=Release -DLEXORA_SANITIZE=ON \
		-DCMAKE_C_COMPILER=$(SANITIZE_CC) -DCMAKE_CXX_COMPILER=$(SANITIZE_CXX) \
		-DLEXORA_DEBUG_INFO=$(DEBUG_INFO)

build-tests: test-configure
	cmake --build $(SANITIZE_DIR) -j $(JOBS) --target lexora_tests

suite:
	cd $(SANITIZE_DIR) && $(SANITIZE_ENV) ctest --output-on-failure -j $(JOBS)

test: build-tests
	$(MAKE) --no-print-directory suite

# Every fuzz target, the whole tree instrumented, FUZZ_SECONDS each (default 300) and
# FUZZ_PARALLEL at a time (default 1), from seed corpora the project's writers make;
# prints executions and coverage per target.
fuzz: install fuzz-deps
	JOBS=$(JOBS) ./scripts/fuzz.sh build-fuzz

clean:
	rm -rf $(BUILD_DIR) $(SANITIZE_DIR)
