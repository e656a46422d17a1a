# make        build everything (Release) into build/bin/
# make demo   build and run a short tour of the programs on a scratch drive
# make test   build and run every test through CTest
# make bench  build optimized and compare each program with its Linux peer
# make install    the programs into $(PREFIX)/bin, their manual pages into
#                 $(PREFIX)/share/man (PREFIX=/usr/local; DESTDIR honoured)
# make uninstall  removes what make install put there
# make deb        a Debian binary package into build/
# make sanitize  build every test with ASan and UBSan (build-sanitize/) and run them
# make fuzz   build the libFuzzer targets (clang, build-fuzz/) and run each
#             FUZZ_SECONDS seconds (see fuzz/README.md)
BUILD ?= build
JOBS ?= $(shell nproc)
PREFIX ?= /usr/local
DESTDIR ?=
PROGRAMS = brone cirv mesk nuvra plomir quarl run tova wunt zerk

.PHONY: all build deps test demo bench clean format install uninstall deb sanitize fuzz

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

install: deps build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

uninstall:
	rm -f $(foreach p,$(PROGRAMS),"$(DESTDIR)$(PREFIX)/bin/$(p)") \
	  $(foreach p,$(PROGRAMS),"$(DESTDIR)$(PREFIX)/share/man/man1/$(p).1") \
	  "$(DESTDIR)$(PREFIX)/share/man/man7/orvandel.7"

deb: deps build
	@sh scripts/make-deb.sh $(BUILD)

# The whole suite with AddressSanitizer and UndefinedBehaviorSanitizer; the
# first finding ends the program that made it, so the test that ran it fails.
# Leak checking is off: it cannot run under the tracer that some tests put
# on a program, and the programs keep their memory until they end. The test
# that takes the whole heap away from a program is left out: the
# sanitizer's own allocator needs it. (The sanitizers make g++ warn of
# uninitialized values inside its own headers, so that warning is off.)
SANITIZE_BUILD ?= build-sanitize
SANITIZE_FLAGS = -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer
SANITIZE_OPTIONS = ASAN_OPTIONS=detect_leaks=0:detect_stack_use_after_return=1 \
	UBSAN_OPTIONS=print_stacktrace=1

sanitize: deps
	cmake -S . -B $(SANITIZE_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_CXX_FLAGS="$(SANITIZE_FLAGS) -Wno-maybe-uninitialized" \
	  -DCMAKE_EXE_LINKER_FLAGS="$(SANITIZE_FLAGS)"
	cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	cd $(SANITIZE_BUILD) && $(SANITIZE_OPTIONS) \
	  ctest --output-on-failure -j $(JOBS) -E 'NoHeap'

# libFuzzer targets under fuzz/, each run FUZZ_SECONDS seconds on its corpus.
FUZZ_SECONDS ?= 60
fuzz:
	@sh fuzz/run.sh $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD) build-fuzz

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')
