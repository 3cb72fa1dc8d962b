# The two front-door commands: `make run` and `make test`.
BUILD_DIR ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc)
# CI turns warnings into errors.
WERROR := $(if $(CI),ON,OFF)

.PHONY: all deps configure build test run bench screenshots clean

all: build

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DCORVANE_WERROR=$(WERROR) >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	@ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS) --timeout 300

run: build
	@$(BUILD_DIR)/bin/Corvane

bench: build
	@bench/run-all $(BUILD_DIR)

# PNGs of the findings panel and the directories window, light and dark, for the docs.
screenshots: build
	@$(BUILD_DIR)/bin/render_screenshots docs/screenshots

clean:
	@rm -rf $(BUILD_DIR)
