# Quorvel desktop: `make run` builds and starts the program, `make test` builds
# and runs every test. Both install what they need first (scripts/setup.sh).
SHELL := /bin/bash
JOBS ?= $(shell nproc)
BUILD := native/build
# The development build: pages come from the front end's development server
# (Vite, hot reload) instead of being embedded.
DEV_BUILD := native/build-dev
DEV_SERVER := http://127.0.0.1:5173/
ASAN_BUILD := native/build-asan
FUZZ_BUILD := native/build-fuzz
FUZZ_SECONDS ?= 60
PY := /usr/bin/python3
# The tests that meet the sound server, run a second time on PipeWire (all of
# them run on PulseAudio): the native tests labelled `pulse` and these.
AUDIO_E2E := tests/e2e/test_live_native.py tests/e2e/test_slow_commands.py tests/e2e/test_dead_capture.py \
  tests/e2e/test_web_process.py tests/e2e/test_speech_models.py
# Where `make install` puts the program; DESTDIR stages it for packaging.
PREFIX ?= /usr/local
DESTDIR ?=

.PHONY: all setup frontend native build run install test lint test-native test-asan test-fuzz test-frontend test-e2e bench fuzz format clean

all: build

setup:
	@scripts/setup.sh

frontend:
	cd frontend && npm run build

native:
	cmake -S native -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build $(BUILD) -j$(JOBS)

build: setup frontend native

# The development build, with the front end's development server and the
# development backend started beside it: edits to the front end show at once.
run: setup
	mkdir -p $(DEV_BUILD)/no-assets
	cmake -S native -B $(DEV_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_BUILD_TESTS=OFF \
	  -DQV_BUILD_BENCH=OFF -DQV_DEV_SERVER_URL=$(DEV_SERVER) \
	  -DQV_FRONTEND_DIST=$(abspath $(DEV_BUILD))/no-assets >/dev/null
	cmake --build $(DEV_BUILD) -j$(JOBS) --target quorvel-desktop
	QV_DEV_SERVER=$(DEV_SERVER) scripts/run.sh $(DEV_BUILD)/src/app/quorvel-desktop

# The program, its speech libraries, desktop entry and icons, in the XDG
# layout: PREFIX/bin, PREFIX/lib/quorvel-desktop, PREFIX/share/applications,
# PREFIX/share/icons/hicolor.
install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

test: build
	$(MAKE) lint test-native test-asan test-fuzz test-frontend test-e2e
	@echo "all test suites passed"

lint:
	find native/src native/fuzz -name '*.cc' -o -name '*.h' | xargs clang-format --dry-run --Werror
	scripts/check-layers.sh
	scripts/check-layers-test.sh
	cd frontend && npx prettier --check .
	cd frontend && npx eslint --max-warnings 0 .

test-native:
	scripts/test-servers-test.sh
	scripts/test-env.sh ctest --test-dir $(BUILD) --output-on-failure -j$(JOBS)
	QV_SOUND_SERVER=pipewire scripts/test-env.sh ctest --test-dir $(BUILD) -L pulse --output-on-failure -j$(JOBS)

test-asan:
	cmake -S native -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DQV_SANITIZE=ON -DQV_BUILD_BENCH=OFF >/dev/null
	cmake --build $(ASAN_BUILD) -j$(JOBS)
	scripts/test-env.sh ctest --test-dir $(ASAN_BUILD) --output-on-failure -j$(JOBS)

# Replays the fuzzers' regression inputs and fuzzes each target for 20 s from its seeds.
test-fuzz:
	FUZZ_SECONDS=20 FUZZ_FRESH=1 JOBS=$(JOBS) scripts/fuzz.sh

test-frontend:
	cd frontend && npm test
	cd frontend && npm run e2e

test-e2e:
	scripts/test-env.sh $(PY) -m pytest -q tests/e2e
	QV_SOUND_SERVER=pipewire scripts/test-env.sh $(PY) -m pytest -q $(AUDIO_E2E)

# Figures, not tests. The live overlay first, in the real program: the other
# benchmarks load the machine.
bench: build
	@echo "make bench: load average at start $$(cut -d' ' -f1-3 /proc/loadavg)"
	scripts/test-env.sh $(PY) scripts/bench-live.py
	scripts/test-env.sh cmake --build $(BUILD) --target run-bench
	scripts/test-env.sh $(PY) scripts/bench-startup.py
	@echo "make bench: load average at end $$(cut -d' ' -f1-3 /proc/loadavg)"

# Each fuzz target for FUZZ_SECONDS (60 by default); fails on any finding.
fuzz: setup
	FUZZ_SECONDS=$(FUZZ_SECONDS) JOBS=$(JOBS) scripts/fuzz.sh

format:
	find native/src native/fuzz -name '*.cc' -o -name '*.h' | xargs clang-format -i
	cd frontend && npx prettier --write .

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(DEV_BUILD) $(FUZZ_BUILD) frontend/dist
