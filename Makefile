# SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
# SPDX-License-Identifier: BSD-3-Clause

# Set-up commands: `make demo` and `make test`. Both install the Debian packages the build
# needs first (as root; otherwise they print the apt-get line to run and stop).

BUILD       ?= build
ASAN_BUILD  ?= build-asan
QT6_BUILD   ?= build-qt6
JOBS        ?= $(shell nproc)
# Many tests spend their time waiting on timers (hover delays, auto-hides, servers starting), so
# twice as many tests as cores run at once.
TEST_JOBS   ?= $(shell echo $$(( $(JOBS) * 2 )))
CMAKE_FLAGS ?=
# Soaks (label soak) run for minutes, and speed goals are checked there: `make soak` runs them,
# `make test` does not.
CTEST_FLAGS ?= --output-on-failure --timeout 600 -LE soak
# The stages of `make test`, each the target test-STAGE.
TEST_STAGES := release asan qt6 fuzz

# Everything the build, the demo, the benchmark and the tests use.
DEB_PACKAGES := cmake make g++ clang clang-14 libclang-rt-14-dev pkg-config \
	qtbase5-dev qt6-base-dev libgl-dev libopengl-dev libegl-dev libgles-dev libegl-mesa0 libgl1-mesa-dri \
	libbenchmark-dev fonts-liberation xvfb xauth xdotool x11-utils clang-tidy cppcheck \
	libvncserver-dev libgnutls28-dev libjpeg-dev nettle-dev zlib1g-dev libassimp-dev \
	tigervnc-standalone-server tigervnc-tools tigervnc-viewer x11vnc vncsnapshot xtightvncviewer x11-xserver-utils x11-apps gvncviewer xclip \
	openssl iproute2 vde2 procps doxygen qttools5-dev-tools reuse \
	nodejs chromium-headless-shell
# Programs that another package may provide: each is installed from Debian, under the same
# name, only when no command of that name is there (a Node.js from elsewhere brings its npm).
DEB_COMMANDS := npm

.PHONY: all deps web-deps configure build test test-release test-asan test-qt6 demo bench bench-x11 fuzz \
	install docs format clean soak

all: build

deps:
	@missing=""; \
	for p in $(DEB_PACKAGES); do \
	  dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q '^install ok installed' || missing="$$missing $$p"; \
	done; \
	for c in $(DEB_COMMANDS); do \
	  command -v $$c >/dev/null 2>&1 || missing="$$missing $$c"; \
	done; \
	if [ -n "$$missing" ]; then \
	  if [ "$$(id -u)" = 0 ]; then \
	    echo "Installing:$$missing"; \
	    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $$missing; \
	  else \
	    echo "apt-get install -y$$missing"; exit 1; \
	  fi; \
	fi

# The npm packages, as package-lock.json pins them (integrity checked, no install scripts run):
# noVNC for the render server's page, puppeteer-core for its browser test.
NPM_CI := npm ci --ignore-scripts --no-audit --no-fund
web/node_modules/.package-lock.json: web/package-lock.json | deps
	cd web && $(NPM_CI)
	touch $@
tests/browser/node_modules/.package-lock.json: tests/browser/package-lock.json | deps
	cd tests/browser && $(NPM_CI)
	touch $@

web-deps: web/node_modules/.package-lock.json tests/browser/node_modules/.package-lock.json

$(BUILD)/CMakeCache.txt: | deps web-deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVANE_WERROR=ON \
	  -DKORVANE_REQUIRE_WEB=ON $(CMAKE_FLAGS)

configure: deps web-deps $(BUILD)/CMakeCache.txt

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# Each stage names its failed tests in $(dir)/Testing/Temporary/LastTestsFailed.log, which
# `make test` reads for its summary; a stage that fails before CTest leaves none.
test-release: build
	rm -f $(BUILD)/Testing/Temporary/LastTestsFailed.log
	cd $(BUILD) && ctest $(CTEST_FLAGS) -j $(TEST_JOBS)

# The libraries and the whole suite again under AddressSanitizer, LeakSanitizer and
# UndefinedBehaviorSanitizer; any report fails the run.
test-asan: deps web-deps
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DKORVANE_WERROR=ON -DKORVANE_REQUIRE_WEB=ON \
	  -DKORVANE_SANITIZE=address,undefined -DKORVANE_BUILD_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	rm -f $(ASAN_BUILD)/Testing/Temporary/LastTestsFailed.log
	cd $(ASAN_BUILD) && ctest $(CTEST_FLAGS) -j $(TEST_JOBS)

# The same sources and the same suite against Qt 6.
test-qt6: deps web-deps
	cmake -S . -B $(QT6_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVANE_WERROR=ON -DKORVANE_REQUIRE_WEB=ON \
	  -DKORVANE_QT_MAJOR=6 -DKORVANE_BUILD_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build $(QT6_BUILD) -j $(JOBS)
	rm -f $(QT6_BUILD)/Testing/Temporary/LastTestsFailed.log
	cd $(QT6_BUILD) && ctest $(CTEST_FLAGS) -j $(TEST_JOBS)

# Every stage runs, whichever failed before it; the summary at the end names each stage's
# result (and the tests that failed in it), and the run fails if any stage did.
test: deps web-deps
	@failed=""; \
	for stage in $(TEST_STAGES); do \
	  echo "==== make test-$$stage"; \
	  $(MAKE) --no-print-directory test-$$stage || failed="$$failed $$stage"; \
	done; \
	echo "==== make test: summary"; \
	for stage in $(TEST_STAGES); do \
	  case " $$failed " in \
	  *" $$stage "*) \
	    case $$stage in \
	    release) log=$(BUILD);; asan) log=$(ASAN_BUILD);; qt6) log=$(QT6_BUILD);; *) log=;; esac; \
	    log=$$log/Testing/Temporary/LastTestsFailed.log; \
	    if [ -s "$$log" ]; then \
	      echo "  test-$$stage: FAILED:" $$(sed 's/^[0-9]*://' "$$log"); \
	    else \
	      echo "  test-$$stage: FAILED (see its output above)"; \
	    fi;; \
	  *) echo "  test-$$stage: passed";; \
	  esac; \
	done; \
	test -z "$$failed"

# The soaks, one at a time, with everything they print (figures included), and the speed goals
# of the tests that have a *_timing entry. Best on a machine that is otherwise idle.
soak: build
	cd $(BUILD) && ctest -V --timeout 1800 -L soak

demo: build
	@tools/run-demo.sh $(BUILD)

bench: build
	$(BUILD)/bench/korvane-bench --benchmark_out=$(BUILD)/bench.json --benchmark_out_format=json

# The API documentation: HTML in $(BUILD)/docs/html, and $(BUILD)/docs/KorvaneGraphics.qch for
# Qt Creator's help.
docs: configure
	cmake --build $(BUILD) --target docs

# The accept, floor and peer cases in real windows on an X server of their own (xcb, with
# MIT-SHM), the flush included; BM_FlushFloor is the flush alone. The screen is large enough
# for the largest frame.
BENCH_X11_CASES ?= BM_(AcceptFrame|ConvertFloor|BlitFloor|ConvertBlitFloor|FlushFloor|LabelPeer|Memcpy)/

bench-x11: build
	XVFB_SCREEN=5200x2960x24 QT_XCB_GL_INTEGRATION=none tests/run-xvfb.sh \
	  $(BUILD)/bench/korvane-bench --benchmark_filter='$(BENCH_X11_CASES)' \
	  --benchmark_out=$(BUILD)/bench-x11.json --benchmark_out_format=json

install: build
	cmake --install $(BUILD) --prefix $(or $(PREFIX),/usr/local)

format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(QT6_BUILD) $(FUZZ_BUILD)

# The fuzz targets, built with clang under AddressSanitizer and UndefinedBehaviorSanitizer in a
# build directory of their own: fuzz_renderwidget (the widget, corpus fuzz/corpus) and
# fuzz_remote (the remote client's decoding, corpus fuzz/corpus-remote) and fuzz_web (the render
# server's HTTP parser and WebSocket framing, corpus fuzz/corpus-web). `make fuzz` runs each
# for FUZZ_SECONDS on a corpus that grows in $(FUZZ_BUILD); `make test-fuzz` runs them at once
# for 60 seconds each on fresh copies of the committed corpora, and fails if any fails.
# Either way the committed corpora stay as they are, and a crash leaves its input in
# $(FUZZ_BUILD)/artifacts.
FUZZ_BUILD   ?= build-fuzz
FUZZ_SECONDS ?= 300
FUZZ_ENV     := ASAN_OPTIONS=detect_leaks=1:halt_on_error=1 \
	LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp:print_suppressions=0 \
	UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# $(call FUZZ_RUN,TARGET)
FUZZ_RUN      = $(FUZZ_ENV) $(FUZZ_BUILD)/fuzz/$(1) -print_final_stats=1 \
	-timeout=60 -artifact_prefix=$(FUZZ_BUILD)/artifacts/$(1)-

.PHONY: fuzz-build test-fuzz

fuzz-build: deps
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
	  -DKORVANE_BUILD_FUZZ=ON -DKORVANE_SANITIZE=address,undefined -DKORVANE_WERROR=ON \
	  -DKORVANE_BUILD_TESTS=OFF -DKORVANE_BUILD_DEMO=OFF -DKORVANE_BUILD_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_renderwidget fuzz_remote fuzz_web

# libFuzzer adds what it finds to the first corpus directory only.
fuzz: fuzz-build
	mkdir -p $(FUZZ_BUILD)/corpus $(FUZZ_BUILD)/corpus-remote $(FUZZ_BUILD)/corpus-web \
	  $(FUZZ_BUILD)/artifacts
	$(call FUZZ_RUN,fuzz_renderwidget) -max_total_time=$(FUZZ_SECONDS) $(FUZZ_BUILD)/corpus fuzz/corpus
	$(call FUZZ_RUN,fuzz_remote) -max_total_time=$(FUZZ_SECONDS) $(FUZZ_BUILD)/corpus-remote \
	  fuzz/corpus-remote
	$(call FUZZ_RUN,fuzz_web) -max_total_time=$(FUZZ_SECONDS) $(FUZZ_BUILD)/corpus-web fuzz/corpus-web

# The three run side by side, each into its own log, which is shown when all have ended.
test-fuzz: fuzz-build
	rm -rf $(FUZZ_BUILD)/corpus-test $(FUZZ_BUILD)/corpus-remote-test $(FUZZ_BUILD)/corpus-web-test
	mkdir -p $(FUZZ_BUILD)/corpus-test $(FUZZ_BUILD)/corpus-remote-test \
	  $(FUZZ_BUILD)/corpus-web-test $(FUZZ_BUILD)/artifacts
	cp fuzz/corpus/* $(FUZZ_BUILD)/corpus-test/
	cp fuzz/corpus-remote/* $(FUZZ_BUILD)/corpus-remote-test/
	cp fuzz/corpus-web/* $(FUZZ_BUILD)/corpus-web-test/
	@$(call FUZZ_RUN,fuzz_renderwidget) -max_total_time=60 $(FUZZ_BUILD)/corpus-test \
	  > $(FUZZ_BUILD)/fuzz_renderwidget.log 2>&1 & widget=$$!; \
	$(call FUZZ_RUN,fuzz_web) -max_total_time=60 $(FUZZ_BUILD)/corpus-web-test \
	  > $(FUZZ_BUILD)/fuzz_web.log 2>&1 & web=$$!; \
	$(call FUZZ_RUN,fuzz_remote) -max_total_time=60 $(FUZZ_BUILD)/corpus-remote-test \
	  > $(FUZZ_BUILD)/fuzz_remote.log 2>&1; remote=$$?; \
	wait $$widget; widget=$$?; \
	wait $$web; web=$$?; \
	echo "== fuzz_renderwidget (exit $$widget)"; tail -n 40 $(FUZZ_BUILD)/fuzz_renderwidget.log; \
	echo "== fuzz_remote (exit $$remote)"; tail -n 40 $(FUZZ_BUILD)/fuzz_remote.log; \
	echo "== fuzz_web (exit $$web)"; tail -n 40 $(FUZZ_BUILD)/fuzz_web.log; \
	test $$widget -eq 0 && test $$remote -eq 0 && test $$web -eq 0
