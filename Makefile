# cardlog: firmware for an SD/MMC card logger, its host simulation and tests.
#   make run       build, then run the firmware's main sequence on the simulated
#                  card card.img (created when missing) and show what it wrote
#   make test      all tests, built with AddressSanitizer and UBSan (build-asan/),
#                  after the Cortex-M0 image that the emulator tests run
#   make build     host programs into build/, nothing run
#   make firmware  the Cortex-M0 image (build-arm/)
#   make fuzz      the mount fuzzer (build-fuzz/, clang), run until stopped
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
ROOT := $(CURDIR)
MTOOLS := MTOOLS_SKIP_CHECK=1

.PHONY: deps deps-firmware deps-fuzz build run test firmware fuzz-build fuzz

deps:
	@sh $(ROOT)/tools/install-deps.sh host

deps-firmware:
	@sh $(ROOT)/tools/install-deps.sh firmware

deps-fuzz:
	@sh $(ROOT)/tools/install-deps.sh fuzz

build: deps
	cmake -S $(ROOT) -B $(ROOT)/build -DCMAKE_BUILD_TYPE=Release
	cmake --build $(ROOT)/build -j$(JOBS)

run: build
	cd $(ROOT) && build/cardlog-sim
	@echo "--- FILE1.TXT on card.img:"
	@cd $(ROOT) && $(MTOOLS) mtype -i card.img@@1M ::FILE1.TXT && echo
	@cd $(ROOT) && $(MTOOLS) mdir -i card.img@@1M ::

test: deps firmware fuzz-build
	cmake -S $(ROOT) -B $(ROOT)/build-asan -DCMAKE_BUILD_TYPE=Debug -DCARDLOG_SANITIZE=ON
	cmake --build $(ROOT)/build-asan -j$(JOBS)
	ctest --test-dir $(ROOT)/build-asan --output-on-failure -j2

firmware: deps-firmware
	sh $(ROOT)/tools/build-firmware.sh $(ROOT)/build-arm

# The fuzz target, its base card and seeds; `make test` runs it for 30 s.
fuzz-build: deps-fuzz
	cmake -S $(ROOT) -B $(ROOT)/build-fuzz -DCARDLOG_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14
	cmake --build $(ROOT)/build-fuzz -j$(JOBS)

fuzz: fuzz-build
	sh $(ROOT)/fuzz/run_fuzzer.sh $(ROOT)/build-fuzz 0
