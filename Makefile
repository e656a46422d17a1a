# make        build everything (Release) into build/bin/
# make demo   build and run a short tour of the programs on a scratch drive
# make test   build and run every test through CTest
# make bench  build optimized and compare each program with its Linux peer
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all build deps test demo bench clean format

all: build

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release

build: $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

# The tests make FAT images with mkfs.fat, fill them with mtools and set
# extended attributes: install those when they are missing.
deps:
	@sh scripts/install-deps.sh

test: deps build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

demo: deps build
	@sh scripts/demo.sh $(BUILD)/bin

bench:
	@sh bench/run.sh

clean:
	rm -rf $(BUILD)

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')
