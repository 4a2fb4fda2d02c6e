# Thin wrapper over CMake: `make test` installs what is missing, builds and runs the whole suite
# twice, once plain and once under ASan+UBSan.
BUILD      ?= build
BUILD_SAN  ?= build-asan
BUILD_FUZZ ?= build-fuzz
FUZZ_SECONDS ?= 120
JOBS       ?= $(shell nproc)

.PHONY: deps build build-asan test test-plain test-asan format clean demo bench-cli bench-qr \
	bench-images bench-gui bench-calls fuzz fuzz-build

deps:
	./scripts/install-deps.sh

build: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

build-asan: deps
	cmake -S . -B $(BUILD_SAN) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DPAVON7_SANITIZE=ON
	cmake --build $(BUILD_SAN) -j $(JOBS)

test-plain: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

test-asan: build-asan
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:halt_on_error=1 \
	UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	ctest --test-dir $(BUILD_SAN) --output-on-failure -j $(JOBS)

test: test-plain test-asan

format:
	git ls-files '*.cpp' '*.hpp' | xargs clang-format -i

clean:
	rm -rf $(BUILD) $(BUILD_SAN) $(BUILD_FUZZ)

# The fuzz targets as libFuzzer programs (clang, ASan+UBSan), each run for FUZZ_SECONDS;
# FUZZ_TARGETS picks some of them.
fuzz-build: deps
	cmake -S . -B $(BUILD_FUZZ) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_C_COMPILER=clang-19 -DCMAKE_CXX_COMPILER=clang++-19 \
	  -DPAVON7_FUZZ=ON -DPAVON7_SANITIZE=ON -DPAVON7_WERROR=OFF
	cmake --build $(BUILD_FUZZ) --target pavon7_fuzz_targets -j $(JOBS)

fuzz: fuzz-build
	FUZZ_SECONDS=$(FUZZ_SECONDS) ./fuzz/run.sh $(BUILD_FUZZ) $(FUZZ_TARGETS)

# QR decoding of large pictures against zbarimg (a benchmark, not a test).
bench-qr: deps
	./bench/run-qr-bench.sh

# The console program against the simulated token: readers, info, program, totp.
demo: build
	./scripts/demo.sh

# Start-up cost of `pavon7 totp` against `oathtool --totp` (a benchmark, not a test).
bench-cli: deps
	./bench/run-cli-bench.sh

# Time and peak memory of each crafted hostile image file, then of pictures made to keep the
# QR reader busy and of the largest each format's budget admits (bench/make-qr-adversarial.py,
# made on first use: about half a minute, keyed on the last file it writes), through the
# image -> QR path, as the console searches them: in the search process, under its limits. The
# busy ones (runaway-*) ran for minutes to hours before the limits: a picture of at most a
# megapixel must be answered within 2 s, any within 10 s. ONLY=WORD measures just the pictures
# whose names hold WORD (e.g. ONLY=runaway), and LIMIT=S stops a run after S seconds.
ADVERSARIAL = $(BUILD)/bench-adversarial
BENCH_IMAGES = ./$(BUILD)/bin/pavon7_bench_image_budget $${ONLY:+--only $$ONLY} \
	$${LIMIT:+--limit $$LIMIT}
bench-images: build
	$(BENCH_IMAGES) tests/data/hostile-images/*.png \
	    tests/data/hostile-images/*.jpg tests/data/hostile-images/*.gif \
	    tests/data/hostile-images/*.bmp tests/data/hostile-images/*.webp
	@echo
	@test -f $(ADVERSARIAL)/widest-926400x579-grey-63.png && \
	    test -f $(ADVERSARIAL)/largest-13000x13765-palette-63.bmp || \
	    ./bench/make-qr-adversarial.py $(ADVERSARIAL) \
	        --encoder $(BUILD)/bin/pavon7_bench_encode_picture
	@test -f $(ADVERSARIAL)/runaway-uneven-m1-400x400.webp || \
	    ./bench/make-qr-adversarial.py $(ADVERSARIAL) --runaway \
	        --encoder $(BUILD)/bin/pavon7_bench_encode_picture
	$(BENCH_IMAGES) --runs $${RUNS:-5} $(ADVERSARIAL)/[!r]*.png \
	    $(ADVERSARIAL)/[!r]*.jpg $(ADVERSARIAL)/[!r]*.webp $(ADVERSARIAL)/[!r]*.gif \
	    $(ADVERSARIAL)/[!r]*.bmp tests/data/qr-busy/missed-*.png
	@echo
	$(BENCH_IMAGES) --runs $${RUNS:-5} --goal-seconds 2 $(ADVERSARIAL)/runaway-*x[0-9][0-9][0-9].*
	@echo
	$(BENCH_IMAGES) --runs $${RUNS:-5} --goal-seconds 10 \
	    $(ADVERSARIAL)/runaway-*x[0-9][0-9][0-9][0-9]*.*

# Start-up time and memory of pavon7-gui against a bare WebKitGTK window (a benchmark, not a test).
bench-gui: deps
	./bench/run-gui-bench.sh

# Time and memory of oversized page calls until their refusal, in the real window.
bench-calls: build
	tests/pcsc/harness.sh --sim $(BUILD)/bin/pavon7-token-sim -- \
	    env PAVON7_GUI=$(BUILD)/bin/pavon7-gui python3 bench/call_limits_bench.py
