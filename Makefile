# make        build everything (Release) into build/bin/
# make demo   build and run a short tour of the programs on a scratch drive
# make test   build and run every test through CTest
# make bench  build optimized and compare each program with its Linux peer
# make install    the programs into $(PREFIX)/bin, their manual pages into
#                 $(PREFIX)/share/man (PREFIX=/usr/local; DESTDIR honoured)
# make uninstall  removes what make install put there
# make deb        a Debian binary package into build/
BUILD ?= build
JOBS ?= $(shell nproc)
PREFIX ?= /usr/local
DESTDIR ?=
PROGRAMS = brone cirv mesk nuvra plomir quarl run tova wunt zerk

.PHONY: all build deps test demo bench clean format install uninstall deb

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

clean:
	rm -rf $(BUILD)

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')
