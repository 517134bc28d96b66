# make run      build the program and start it in this terminal
# make test     install what the tests need, build, run every test
# make install  install build/bifolix and its manual page (PREFIX, DESTDIR)

PREFIX ?= /usr/local
DESTDIR ?=
JOBS ?= $(shell nproc)
BUILD := build
ASAN_BUILD := build-asan
TEST_PACKAGES := cmake make g++ pkg-config libgtest-dev libvterm-dev

.PHONY: all build run test deps unit-asan install clean

all: build

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DBIFOLIX_TESTS=OFF

build: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS) --target bifolix

run: build
	./$(BUILD)/bifolix

deps:
	@missing=$$(for p in $(TEST_PACKAGES); do dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q '^install ok installed' || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	  if [ "$$(id -u)" = 0 ]; then sudo=""; elif command -v sudo >/dev/null && sudo -n true 2>/dev/null; then sudo=sudo; \
	  else echo "missing packages; run: sudo apt-get install -y $$missing" >&2; exit 1; fi; \
	  echo "installing: $$missing"; \
	  $$sudo apt-get update -qq && DEBIAN_FRONTEND=noninteractive $$sudo apt-get install -y -qq $$missing; \
	fi

test: deps
	cmake -S . -B $(BUILD) -DBIFOLIX_TESTS=ON
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	$(MAKE) unit-asan

unit-asan:
	cmake -S . -B $(ASAN_BUILD) -DBIFOLIX_SANITIZE=ON -DBIFOLIX_TESTS=ON -DCMAKE_BUILD_TYPE=Debug
	cmake --build $(ASAN_BUILD) -j $(JOBS) --target unit_tests
	cd $(ASAN_BUILD) && ctest --output-on-failure -j $(JOBS)

install: build
	DESTDIR=$(DESTDIR) cmake --install $(BUILD) --prefix $(PREFIX)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
