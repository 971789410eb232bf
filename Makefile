# make run: install what is missing, build, start the program.
# make test: install what is missing, build, run every test.
# make bench: the benchmark (optimised build, generated corpora; SMALL=1 for a quick check).
# make screenshots: the window as PNG files under build/screenshots, the
# Windows window beside them (windows-*.png).
# make fuzz: the libFuzzer targets for FUZZ_SECONDS each (not part of make test).
# make windows: wandlo-run.exe and the engine for 64-bit Windows, cross-built,
# and a zip of the program; make windows-test runs their tests under Wine
# (make test does too).
# make install / make uninstall: the programs, manual, man page, desktop entry,
# icons and MIME type under $(DESTDIR)$(PREFIX).
# make deb: a Debian package under $(DEB_BUILD)/ (build-deb/).
JOBS ?= $(shell nproc)
SANITIZE ?= 0

ifeq ($(SANITIZE),1)
BUILD := build-sanitize
CMAKE_FLAGS := -DWANDLO_SANITIZE=ON
else
BUILD := build
CMAKE_FLAGS :=
endif

FUZZ_SECONDS ?= 60
PREFIX ?= /usr/local
DESTDIR ?=
DEB_BUILD ?= build-deb

.PHONY: all build run test windows windows-test bench fuzz screenshots install uninstall deb clean

all: build

build:
	tools/install-deps build
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/wandlo

test: build windows
	tools/install-deps test desktop
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	$(MAKE) windows-test

WINDOWS_BUILD ?= build-windows

windows:
	tools/install-deps windows
	# A tree configured without the toolchain would build for Linux. Once
	# configured again, the cache holds the toolchain as UNINITIALIZED.
	grep -qs '^CMAKE_TOOLCHAIN_FILE:' $(WINDOWS_BUILD)/CMakeCache.txt || rm -rf $(WINDOWS_BUILD)
	cmake -S . -B $(WINDOWS_BUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
	cmake --build $(WINDOWS_BUILD) -j $(JOBS)

# The tree's wine server is ended with the tests, whatever they gave.
windows-test: windows
	cd $(WINDOWS_BUILD) && ctest --output-on-failure -j $(JOBS); status=$$?; \
	  WINEPREFIX=$(CURDIR)/$(WINDOWS_BUILD)/wineprefix /usr/lib/wine/wineserver64 -k 2>/dev/null; exit $$status

# The Windows window's pictures are taken under Wine on a display of their own.
screenshots: build windows
	QT_QPA_PLATFORM=offscreen tools/own-home $(BUILD)/screenshots-home $(BUILD)/wandlo-screenshots $(BUILD)/screenshots
	rm -rf $(BUILD)/screenshots-home
	tools/install-deps desktop
	tools/windows-screenshots $(WINDOWS_BUILD) $(BUILD)/screenshots

install: build
	DESTDIR="$(DESTDIR)" tools/install-tree install $(BUILD) $(PREFIX)

uninstall: build
	DESTDIR="$(DESTDIR)" tools/install-tree uninstall $(BUILD) $(PREFIX)

# The package's dependencies are what dpkg-shlibdeps finds the programs need.
# It is built with dpkg-buildflags' flags, all hardening on (the Release
# type's -O3 after their -O2), and stripped as Debian's own tools strip;
# DEB_MAINTAINER='Name <address>' names its maintainer.
deb:
	tools/install-deps build package
	export DEB_BUILD_MAINT_OPTIONS=hardening=+all && \
	cmake -S . -B $(DEB_BUILD) -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DCMAKE_INSTALL_PREFIX=/usr \
	  -DWANDLO_DEB=ON -DCMAKE_STRIP=$(CURDIR)/tools/strip-package \
	  -DCMAKE_CXX_FLAGS="$$(dpkg-buildflags --get CXXFLAGS) $$(dpkg-buildflags --get CPPFLAGS)" \
	  -DCMAKE_EXE_LINKER_FLAGS="$$(dpkg-buildflags --get LDFLAGS)" \
	  $(if $(DEB_MAINTAINER),-DWANDLO_DEB_MAINTAINER='$(DEB_MAINTAINER)')
	cmake --build $(DEB_BUILD) -j $(JOBS)
	cd $(DEB_BUILD) && cpack -G DEB

bench:
	tools/install-deps build bench
	cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DWANDLO_BENCH=ON
	cmake --build build-bench -j $(JOBS)
	bench/run-bench build-bench
	bench/small-files build-bench
	bench/journal-cost build-bench

# Each fuzzer for FUZZ_SECONDS; what they find stays in tests/fuzz/corpus,
# which make test replays.
fuzz:
	tools/install-deps build fuzz
	cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++-14 -DWANDLO_FUZZ=ON -DWANDLO_GUI=OFF -DBUILD_TESTING=OFF
	cmake --build build-fuzz -j $(JOBS)
	for f in LineModel ProjectFiles Substitute; do \
	  rm -rf build-fuzz/new-$$f && mkdir -p build-fuzz/new-$$f && \
	  build-fuzz/fuzz_$$f -artifact_prefix=build-fuzz/ -max_total_time=$(FUZZ_SECONDS) -max_len=4096 -print_final_stats=1 \
	    build-fuzz/new-$$f tests/fuzz/corpus/$$f && \
	  build-fuzz/fuzz_$$f -merge=1 tests/fuzz/corpus/$$f build-fuzz/new-$$f || exit 1; \
	done

clean:
	rm -rf build build-sanitize build-bench build-fuzz build-deb $(WINDOWS_BUILD)
