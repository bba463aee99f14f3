# Set-up commands: `make demo` and `make test`. Both install the Debian packages the build
# needs first (as root; otherwise they print the apt-get line to run and stop).

BUILD       ?= build
ASAN_BUILD  ?= build-asan
JOBS        ?= $(shell nproc)
CMAKE_FLAGS ?=
CTEST_FLAGS ?= --output-on-failure --timeout 600

# Everything the build, the demo, the benchmark and the tests use.
DEB_PACKAGES := cmake make g++ clang clang-14 libclang-rt-14-dev pkg-config \
	qtbase5-dev qt6-base-dev libgl-dev libegl-dev libgles-dev libegl-mesa0 libgl1-mesa-dri \
	libbenchmark-dev fonts-liberation xvfb xauth xdotool x11-utils clang-tidy cppcheck

.PHONY: all deps configure build test test-release test-asan demo bench fuzz install format clean

all: build

deps:
	@missing=""; \
	for p in $(DEB_PACKAGES); do \
	  dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q '^install ok installed' || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  if [ "$$(id -u)" = 0 ]; then \
	    echo "Installing:$$missing"; \
	    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $$missing; \
	  else \
	    echo "apt-get install -y$$missing"; exit 1; \
	  fi; \
	fi

$(BUILD)/CMakeCache.txt: | deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVANE_WERROR=ON $(CMAKE_FLAGS)

configure: deps $(BUILD)/CMakeCache.txt

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test-release: build
	cd $(BUILD) && ctest $(CTEST_FLAGS) -j $(JOBS)

# The libraries and the whole suite again under AddressSanitizer, LeakSanitizer and
# UndefinedBehaviorSanitizer; any report fails the run.
test-asan: deps
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DKORVANE_WERROR=ON \
	  -DKORVANE_SANITIZE=address,undefined -DKORVANE_BUILD_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ctest $(CTEST_FLAGS) -j $(JOBS)

test: test-release test-asan

demo: build
	@tools/run-demo.sh $(BUILD)

bench: build
	$(BUILD)/bench/korvane-bench --benchmark_out=$(BUILD)/bench.json --benchmark_out_format=json

install: build
	cmake --install $(BUILD) --prefix $(or $(PREFIX),/usr/local)

format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
