# cardlog: firmware for an SD/MMC card logger, its host simulation and tests.
# `make help` lists the targets. Each target installs the Debian packages it
# uses first (tools/install-deps.sh; as root, otherwise it names them).
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
ROOT := $(CURDIR)
# Options for cardlog-sim in `make run` (cardlog-emu in `make emu`), e.g.
# ARGS="--card mmc --trace -".
ARGS ?=
# The sub-makes of the CMake builds say nothing about the folders they enter.
MAKEFLAGS += --no-print-directory

.PHONY: help deps deps-test deps-firmware deps-fuzz deps-pictures build run emu test firmware dist example fuzz-build fuzz pictures clean

help: ## list the targets
	@echo "make targets:"
	@awk -F':.*## ' '/^[a-z-]+:.*## / { printf "  %-14s %s\n", $$1, $$2 }' $(MAKEFILE_LIST)

deps: ## install what the host build and `make run` need
	@sh $(ROOT)/tools/install-deps.sh host

deps-test: ## install what `make test` needs besides the host build
	@sh $(ROOT)/tools/install-deps.sh test

deps-firmware: ## install the Cortex-M0 cross toolchain
	@sh $(ROOT)/tools/install-deps.sh firmware

deps-fuzz: ## install clang and libFuzzer for the fuzz build
	@sh $(ROOT)/tools/install-deps.sh fuzz

deps-pictures: ## install what `make pictures` needs (python3, PulseView, Xvfb, ImageMagick)
	@sh $(ROOT)/tools/install-deps.sh pictures

build: deps deps-firmware ## every host program into build/ (Release) and the board image (build-arm/), nothing run
	cmake -S $(ROOT) -B $(ROOT)/build -DCMAKE_BUILD_TYPE=Release
	cmake --build $(ROOT)/build -j$(JOBS)

# Only cardlog-sim is built; its build log is shown only when it fails.
run: deps ## run the firmware on card.img (created when missing) and show FILE1.TXT; ARGS="..." go to cardlog-sim
	@mkdir -p $(ROOT)/build
	@echo "make run: building cardlog-sim (log: build/run-build.log)"
	@{ cmake -S $(ROOT) -B $(ROOT)/build -DCMAKE_BUILD_TYPE=Release && \
	   cmake --build $(ROOT)/build -j$(JOBS) --target cardlog-sim; } >$(ROOT)/build/run-build.log 2>&1 || \
	 { cat $(ROOT)/build/run-build.log; exit 1; }
	@cd $(ROOT) && sh tools/run-sim.sh build/cardlog-sim $(ARGS)

# The board image and cardlog-emu; the build logs are shown only when a build fails.
emu: deps deps-firmware ## build the board image and cardlog-emu, run it on card.img like `make run`; ARGS="..." go to cardlog-emu
	@mkdir -p $(ROOT)/build
	@echo "make emu: building the board image and cardlog-emu (log: build/emu-build.log)"
	@{ sh $(ROOT)/tools/build-firmware.sh $(ROOT)/build-arm && \
	   cmake -S $(ROOT) -B $(ROOT)/build -DCMAKE_BUILD_TYPE=Release && \
	   cmake --build $(ROOT)/build -j$(JOBS) --target cardlog-emu; } >$(ROOT)/build/emu-build.log 2>&1 || \
	 { cat $(ROOT)/build/emu-build.log; exit 1; }
	@cd $(ROOT) && sh tools/run-sim.sh build/cardlog-emu $(ARGS)

test: deps-test firmware fuzz-build ## every test, built with AddressSanitizer and UBSan (build-asan/), after the board image and the fuzz build
	cmake -S $(ROOT) -B $(ROOT)/build-asan -DCMAKE_BUILD_TYPE=Debug -DCARDLOG_SANITIZE=ON
	cmake --build $(ROOT)/build-asan -j$(JOBS)
	ctest --test-dir $(ROOT)/build-asan --output-on-failure -j$(JOBS)

firmware: deps-firmware ## the Cortex-M0 image with its size report (build-arm/)
	sh $(ROOT)/tools/build-firmware.sh $(ROOT)/build-arm

# The board libraries come from build-arm/, the host ones from build/ (Release).
dist: deps deps-firmware ## the headers and libraries a user's application links, into dist/ (docs/api.md)
	sh $(ROOT)/tools/build-firmware.sh $(ROOT)/build-arm
	cmake -S $(ROOT) -B $(ROOT)/build -DCMAKE_BUILD_TYPE=Release
	cmake --build $(ROOT)/build -j$(JOBS) --target cardlog_host_dist
	sh $(ROOT)/tools/make-dist.sh $(ROOT)/build-arm $(ROOT)/build $(ROOT)/dist

# The build logs are shown only when a build fails.
example: deps deps-firmware ## the logger example (examples/logger/): on the simulated card, then its board image under cardlog-emu
	@mkdir -p $(ROOT)/build
	@echo "make example: building cardlog-logger-sim, the logger's board image and cardlog-emu (log: build/example-build.log)"
	@{ sh $(ROOT)/tools/build-firmware.sh $(ROOT)/build-arm && \
	   cmake -S $(ROOT) -B $(ROOT)/build -DCMAKE_BUILD_TYPE=Release && \
	   cmake --build $(ROOT)/build -j$(JOBS) --target cardlog-logger-sim cardlog-emu; } >$(ROOT)/build/example-build.log 2>&1 || \
	 { cat $(ROOT)/build/example-build.log; exit 1; }
	@sh $(ROOT)/examples/logger/run.sh $(ROOT)/build $(ROOT)/build-arm/logger.elf

fuzz-build: deps-fuzz ## the mount fuzzer with its base card and seeds (build-fuzz/, clang); `make test` runs it 30 s
	cmake -S $(ROOT) -B $(ROOT)/build-fuzz -DCARDLOG_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14
	cmake --build $(ROOT)/build-fuzz -j$(JOBS)

fuzz: fuzz-build ## run the mount fuzzer until stopped (corpus and findings in build-fuzz/fuzz/)
	sh $(ROOT)/fuzz/run_fuzzer.sh $(ROOT)/build-fuzz 0

pictures: deps-pictures ## redraw docs/pictures/ from a real --vcd: the CMD17/CMD24 timing diagram and a PulseView screenshot
	@mkdir -p $(ROOT)/build
	@{ cmake -S $(ROOT) -B $(ROOT)/build -DCMAKE_BUILD_TYPE=Release && \
	   cmake --build $(ROOT)/build -j$(JOBS) --target cardlog-sim; } >$(ROOT)/build/run-build.log 2>&1 || \
	 { cat $(ROOT)/build/run-build.log; exit 1; }
	sh $(ROOT)/tools/make-pictures.sh $(ROOT)/build/cardlog-sim $(ROOT)/docs/pictures

clean: ## remove the build folders build/, build-asan/, build-arm/, build-fuzz/ (with the fuzzer's corpus and findings; card.img stays) and dist/
	rm -rf $(ROOT)/build $(ROOT)/build-asan $(ROOT)/build-arm $(ROOT)/build-fuzz $(ROOT)/dist
