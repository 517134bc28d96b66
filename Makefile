# make run      build the program and start it in this terminal
# make test     install what the tests need, build, run every test
# make install  install build/bifolix and its manual page (PREFIX, DESTDIR)
# make fuzz     build the fuzz targets and run each for FUZZ_SECONDS (default 600)

PREFIX ?= /usr/local
DESTDIR ?=
JOBS ?= $(shell nproc)
BUILD := build
ASAN_BUILD := build-asan
FUZZ_SECONDS ?= 600
FUZZ_SMOKE_SECONDS ?= 20
BUILD_PACKAGES := cmake make g++ pkg-config libcups2-dev libcairo2-dev fonts-dejavu-core
TEST_PACKAGES := $(BUILD_PACKAGES) libgtest-dev libvterm-dev clang libclang-rt-14-dev clang-format cups-daemon cups-client cups poppler-utils cups-filters ghostscript strace

.PHONY: all build run test deps build-deps asan format-check fuzz fuzz-smoke install clean

all: build

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DBIFOLIX_TESTS=OFF

build: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS) --target bifolix

run: build-deps build
	./$(BUILD)/bifolix

# Installs the Debian packages of PACKAGES that are missing (as root or through sudo), or says
# the apt-get line to run and stops.
define install_missing
	@missing=$$(for p in $(1); do dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q '^install ok installed' || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	  if [ "$$(id -u)" = 0 ]; then sudo=""; elif command -v sudo >/dev/null && sudo -n true 2>/dev/null; then sudo=sudo; \
	  else echo "missing packages; run: sudo apt-get install -y $$missing" >&2; exit 1; fi; \
	  echo "installing: $$missing"; \
	  $$sudo apt-get update -qq && DEBIAN_FRONTEND=noninteractive $$sudo apt-get install -y -qq $$missing; \
	fi
endef

build-deps:
	$(call install_missing,$(BUILD_PACKAGES))

deps:
	$(call install_missing,$(TEST_PACKAGES))

# The build and every test, then the same under AddressSanitizer, then a short run of every fuzz
# target; the last line says what ran and what failed.
test: deps
	@bash tools/run_tests.sh $(BUILD) $(ASAN_BUILD) $(FUZZ_SMOKE_SECONDS) $(JOBS)

asan:
	cmake -S . -B $(ASAN_BUILD) -DBIFOLIX_SANITIZE=ON -DBIFOLIX_TESTS=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ctest --output-on-failure -j $(JOBS)

# Every source as .clang-format wants it.
format-check:
	clang-format --dry-run --Werror $$(git ls-files '*.cpp' '*.hpp' '*.c')

fuzz: deps
	bash fuzz/run.sh $(FUZZ_SECONDS)

fuzz-smoke:
	bash fuzz/run.sh $(FUZZ_SMOKE_SECONDS)

install: build
	DESTDIR=$(DESTDIR) cmake --install $(BUILD) --prefix $(PREFIX)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) build-release build-fuzz
