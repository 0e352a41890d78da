# make run   installs what is missing, builds and opens the window
# make test  the same set-up, then every test
# make build builds only
# make fuzz  fuzzes every fuzz target, FUZZ_SECONDS shared among them (make test does it too)
BUILD_DIR ?= build
CMAKE_FLAGS ?=
FUZZ_SECONDS ?= 60

.PHONY: all deps configure build run test fuzz clean

all: build

deps:
	scripts/install-deps $(BUILD_DIR)

configure:
	cmake -S . -B $(BUILD_DIR) -G Ninja $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD_DIR)

run: deps build
	$(BUILD_DIR)/orvekchat

test: deps build
	scripts/run-tests $(BUILD_DIR)
	scripts/run-fuzz $(BUILD_DIR) $(FUZZ_SECONDS)

fuzz: deps
	scripts/run-fuzz $(BUILD_DIR) $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD_DIR)
