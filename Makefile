# make run   installs what is missing, builds and opens the window
# make test  the same set-up, then every test
# make build builds only
BUILD_DIR ?= build
CMAKE_FLAGS ?=

.PHONY: all deps configure build run test bench clean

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

clean:
	rm -rf $(BUILD_DIR)
