# Entry points. `make run` and `make test` install what is missing first, so both work on a fresh Debian 12.
BUILD ?= build
PRESET ?= dev
JOBS ?= $(shell nproc)

.PHONY: deps pages build run test sanitize bench fuzz lint format asan tsan clean package package-check wayland-check win32

deps:
	@scripts/install-deps

pages: deps
	npm run --silent build

build: pages
	cmake --preset $(PRESET) >/dev/null
	cmake --build --preset $(PRESET) -j $(JOBS)

run: build
	scripts/run-app

test: build
	scripts/run-tests $(BUILD)

bench: build
	@scripts/install-deps bench
	scripts/run-bench $(BUILD)

# The Debian package and the per-user bundle, from PKG_BUILD (a release build unless the folder exists), checked by
# lintian, appstreamcli and desktop-file-validate. Both land in $(PKG_BUILD)/packages.
PKG_BUILD ?= build-package
package: pages
	@scripts/install-deps package
	JOBS=$(JOBS) scripts/make-package $(PKG_BUILD)
	scripts/lint-package $(PKG_BUILD)

# Slow (a fresh Debian 12 root the first time): the package installed with apt as a new user would, started
# under Xvfb, with its Recommends and without them; screenshots in docs/package/.
package-check: package
	scripts/check-package --work $(PKG_BUILD)/check --bundle $$(ls $(PKG_BUILD)/packages/kivro-*-linux-x86_64.tar.gz | grep -v -- -debug) \
	  $(PKG_BUILD)/packages/kivro_*.deb
	scripts/check-package --work $(PKG_BUILD)/check --no-recommends $(PKG_BUILD)/packages/kivro_*.deb

# The app in weston's headless Wayland session, through XWayland and without it; screenshots in docs/package/.
wayland-check: package
	@scripts/install-deps wayland
	scripts/check-wayland $(PKG_BUILD)/bin/kivro

# The host tests and the driver's own end-to-end tests under AddressSanitizer and UBSan (CI runs it after `test`).
sanitize: pages
	cmake --preset sanitize >/dev/null
	cmake --build --preset sanitize -j $(JOBS) --target kivro-tests kivro-hostsim
	LSAN_OPTIONS=suppressions=$(CURDIR)/scripts/lsan.supp:print_suppressions=0 \
	  ctest --test-dir build-sanitize -L '^(host|hostsim)$$' --output-on-failure -j $(JOBS)

# FUZZ_SECONDS per libFuzzer target (default 60), then FUZZ_BRIDGE_CALLS through the driver (default 1,000,000).
fuzz: pages
	scripts/run-fuzz

asan: pages
	cmake --preset asan >/dev/null
	cmake --build --preset asan -j $(JOBS)
	LSAN_OPTIONS=suppressions=$(CURDIR)/scripts/lsan.supp:print_suppressions=0 scripts/run-tests build-asan

tsan: deps
	cmake --preset tsan >/dev/null
	cmake --build --preset tsan -j $(JOBS) --target kivro-tests
	cd build-tsan && ctest -L host --output-on-failure

lint: pages
	scripts/lint

format:
	clang-format-14 -i $$(git ls-files 'host/*.cpp' 'host/*.h' 'tests/*.cpp' 'tests/*.h' 'tools/*.cpp' 'bench/*.cpp')

# The Windows app, cross-compiled with mingw-w64 into build-win32: kivro.exe, its tests run under wine64 on Xvfb,
# and the setup program (NSIS). Heavy (mingw-w64, wine64, nsis): not part of `make test`, run by CI after it. The
# host's tests run side by side (each starts wine anew); those that move the mouse or change system settings run
# alone.
win32: pages
	@scripts/install-win32-deps
	cmake --preset win32 >/dev/null
	cmake --build --preset win32 -j $(JOBS)
	scripts/run-under-xvfb --wm -- ctest --test-dir build-win32 --output-on-failure -j $(JOBS)

clean:
	rm -rf build build-* pages/dist
