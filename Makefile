# The two front-door commands: `make run` and `make test`.
BUILD_DIR ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc)
# Tests mostly wait (on timers, child processes, a bus): three run per core, which keeps
# the cores about 80 % busy; under the sanitizers they work more and wait less: two.
TEST_JOBS ?= $(shell echo $$(( $(JOBS) * 3 )))
SANITIZER_TEST_JOBS ?= $(shell echo $$(( $(JOBS) * 2 )))
# Line tables, not full debug information: backtraces and sanitizer reports keep their
# lines, and the tree compiles about 15 % faster.
CXX_FLAGS_RELWITHDEBINFO ?= -O2 -g1 -DNDEBUG
# CI turns warnings into errors.
WERROR := $(if $(CI),ON,OFF)

.PHONY: all deps configure build test run package bench screenshots clean fuzz fuzz-configure fuzz-build fuzz-smoke \
	sanitizer-tests

all: build

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DCORVANE_WERROR=$(WERROR) \
	  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$(CXX_FLAGS_RELWITHDEBINFO)" >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	@ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(TEST_JOBS) --timeout 300
	@$(MAKE) --no-print-directory fuzz-smoke sanitizer-tests

run: build
	@$(BUILD_DIR)/bin/Corvane

# The Debian package, corvane_<version>_<arch>.deb, in the build folder.
package: build
	@cd $(BUILD_DIR) && cpack -G DEB

bench: build
	@bench/run-all $(BUILD_DIR)

# PNGs of the findings panel and the directories window, light and dark, for the docs.
screenshots: build
	@$(BUILD_DIR)/bin/render_screenshots docs/screenshots

clean:
	@rm -rf $(BUILD_DIR)

# The sanitizer build: -O1, as the sanitizers' authors advise (their checks stay exact and
# it compiles faster than -O2), and line tables for the reports.
FUZZ_CXX_FLAGS ?= -O1 -g1 -DNDEBUG

# Fuzzing: every target runs FUZZ_SECONDS with its checked-in corpus as seeds.
FUZZ_DIR ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_SMOKE_TARGETS := line_reader control_loop finding_line watch_event output_lines
# The git reader's target finds faults inside Debian's libgit2, which the helper's
# confinement contains: `make fuzz` runs it, the smoke run of `make test` does not.
FUZZ_TARGETS := $(FUZZ_SMOKE_TARGETS) git_repository
# Inputs up to twice the daemon's line limit for the targets that read its stdin.
fuzz_max_len = case $(1) in line_reader|control_loop) echo -max_len=140000;; esac

fuzz-configure: deps
	@CC=clang CXX=clang++ cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$(FUZZ_CXX_FLAGS)" -DCORVANE_FUZZ=ON -DCORVANE_BUILD_TESTS=ON \
	  -DCORVANE_BUILD_EXTRAS=OFF >/dev/null

fuzz-build: fuzz-configure
	@cmake --build $(FUZZ_DIR) -j $(JOBS) --target $(addsuffix _fuzz,$(FUZZ_TARGETS))

fuzz: fuzz-build
	@for t in $(FUZZ_TARGETS); do \
	  mkdir -p $(FUZZ_DIR)/corpus/$$t && \
	  $(FUZZ_DIR)/bin/$${t}_fuzz -max_total_time=$(FUZZ_SECONDS) $$($(call fuzz_max_len,$$t)) -print_final_stats=1 \
	    $(FUZZ_DIR)/corpus/$$t fuzz/corpus/$$t \
	    2>&1 | grep -E "stat::number_of_executed_units|ERROR|SUMMARY|crash" ; \
	done

# Part of `make test`: each target for FUZZ_SMOKE_SECONDS over its checked-in corpus, with a
# fixed seed, as many at a time as there are cores.
FUZZ_SMOKE_SECONDS ?= 30
fuzz-smoke: fuzz-build
	@echo "fuzz: $(words $(FUZZ_SMOKE_TARGETS)) targets, $(FUZZ_SMOKE_SECONDS) s each, $(JOBS) at a time"
	@printf '%s\n' $(FUZZ_SMOKE_TARGETS) | xargs -P $(JOBS) -I{} sh -c '\
	  mkdir -p $(FUZZ_DIR)/corpus/{}; \
	  if $(FUZZ_DIR)/bin/{}_fuzz -seed=1 -max_total_time=$(FUZZ_SMOKE_SECONDS) $$($(call fuzz_max_len,{})) -print_final_stats=1 \
	       $(FUZZ_DIR)/corpus/{} fuzz/corpus/{} > $(FUZZ_DIR)/{}.log 2>&1; then \
	    echo "fuzz: {} passed, $$(sed -n "s/^stat::number_of_executed_units: *//p" $(FUZZ_DIR)/{}.log) runs"; \
	  else cat $(FUZZ_DIR)/{}.log; echo "fuzz: {} FAILED"; exit 255; fi'

# Part of `make test`: every test suite again, built with AddressSanitizer and
# UndefinedBehaviorSanitizer (the fuzz build), stopping each program at its first report.
sanitizer-tests: fuzz-build
	@cmake --build $(FUZZ_DIR) -j $(JOBS)
	@ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir $(FUZZ_DIR) --output-on-failure -j $(SANITIZER_TEST_JOBS) --timeout 300
