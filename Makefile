# The front door: CMake does the building underneath.
ARCHES := aarch64 x86_64
BUILD  := build

.PHONY: all $(ARCHES) unit check demo deps clean

all: $(ARCHES)
	@for a in $(ARCHES); do \
		printf '%-8s %6s bytes stripped  %s\n' $$a \
			"$$(stat -c %s $(BUILD)/$$a/vornet.stripped)" $(BUILD)/$$a/vornet; \
	done

$(ARCHES):
	@cmake -S . -B $(BUILD)/$@ -G Ninja --log-level=WARNING \
		-DCMAKE_TOOLCHAIN_FILE=cmake/$@.cmake >/dev/null
	@cmake --build $(BUILD)/$@
	@$(if $(filter aarch64,$@),aarch64-linux-gnu-,)strip -o $(BUILD)/$@/vornet.stripped $(BUILD)/$@/vornet

unit:
	@cmake -S . -B $(BUILD)/unit -G Ninja --log-level=WARNING -DVORNET_UNIT=ON >/dev/null
	@cmake --build $(BUILD)/unit

clean:
	rm -rf $(BUILD)

# Installs what is missing, builds, and runs every test.
check: deps all unit
	$(BUILD)/unit/unit --gtest_brief=1
	sh tests/suite.sh $(BUILD)/x86_64/vornet $(BUILD)/x86_64/noargv

demo: deps all
	sh tools/demo.sh $(BUILD)/x86_64/vornet

deps:
	@sh tools/deps.sh
