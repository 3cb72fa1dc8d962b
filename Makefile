# The two front-door commands: `make run` and `make test`.
BUILD_DIR ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc)
# CI turns warnings into errors.
WERROR := $(if $(CI),ON,OFF)

.PHONY: all deps configure build test run bench screenshots clean fuzz fuzz-build fuzz-smoke sanitizer-tests

all: build

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DCORVANE_WERROR=$(WERROR) >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	@ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS) --timeout 300
	@$(MAKE) --no-print-directory fuzz-smoke sanitizer-tests

run: build
	@$(BUILD_DIR)/bin/Corvane

bench: build
	@bench/run-all $(BUILD_DIR)

# PNGs of the findings panel and the directories window, light and dark, for the docs.
screenshots: build
	@$(BUILD_DIR)/bin/render_screenshots docs/screenshots

clean:
	@rm -rf $(BUILD_DIR)

# Fuzzing: every target runs FUZZ_SECONDS with its checked-in corpus as seeds.
FUZZ_DIR ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_TARGETS := line_reader finding_line watch_event output_lines

fuzz-build: deps
	@CC=clang CXX=clang++ cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_FUZZ=ON -DCORVANE_BUILD_TESTS=ON >/dev/null
	@cmake --build $(FUZZ_DIR) -j $(JOBS) --target $(addsuffix _fuzz,$(FUZZ_TARGETS))

fuzz: fuzz-build
	@for t in $(FUZZ_TARGETS); do \
	  mkdir -p $(FUZZ_DIR)/corpus/$$t && \
	  $(FUZZ_DIR)/bin/$${t}_fuzz -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 $(FUZZ_DIR)/corpus/$$t fuzz/corpus/$$t \
	    2>&1 | grep -E "stat::number_of_executed_units|ERROR|SUMMARY|crash" ; \
	done

# Part of `make test`: the checked-in corpus and a fixed number of new inputs per target,
# with a fixed seed, so that a run is repeatable.
FUZZ_RUNS ?= 100000
fuzz-smoke: fuzz-build
	@set -e; for t in $(FUZZ_TARGETS); do \
	  mkdir -p $(FUZZ_DIR)/corpus/$$t; \
	  $(FUZZ_DIR)/bin/$${t}_fuzz -seed=1 -runs=$(FUZZ_RUNS) $(FUZZ_DIR)/corpus/$$t fuzz/corpus/$$t > $(FUZZ_DIR)/$$t.log 2>&1 \
	    || { cat $(FUZZ_DIR)/$$t.log; echo "fuzz: $$t FAILED"; exit 1; }; \
	  echo "fuzz: $$t passed ($(FUZZ_RUNS) runs over its corpus)"; \
	done

# Part of `make test`: corvd's unit and process tests again, built with AddressSanitizer and
# UndefinedBehaviorSanitizer (in the fuzz build), stopping at the first report.
sanitizer-tests: fuzz-build
	@cmake --build $(FUZZ_DIR) -j $(JOBS) --target corvd_watcher_tests corvd_tests corvd corvwatch
	@ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  $(FUZZ_DIR)/bin/corvd_watcher_tests --gtest_brief=1
	@ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  $(FUZZ_DIR)/bin/corvd_tests --gtest_brief=1
