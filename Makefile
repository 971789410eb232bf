# make run: install what is missing, build, start the program.
# make test: install what is missing, build, run every test.
# make bench: the benchmark (optimised build, generated corpus).
# make screenshots: the window as PNG files under build/screenshots.
JOBS ?= $(shell nproc)
SANITIZE ?= 0

ifeq ($(SANITIZE),1)
BUILD := build-sanitize
CMAKE_FLAGS := -DWANDLO_SANITIZE=ON
else
BUILD := build
CMAKE_FLAGS :=
endif

.PHONY: all build run test bench screenshots clean

all: build

build:
	tools/install-deps build
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/wandlo

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

screenshots: build
	QT_QPA_PLATFORM=offscreen $(BUILD)/wandlo-screenshots $(BUILD)/screenshots

bench:
	tools/install-deps build bench
	cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
	cmake --build build-bench -j $(JOBS)
	bench/run-bench build-bench

clean:
	rm -rf build build-sanitize build-bench
