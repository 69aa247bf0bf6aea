# SPDX-License-Identifier: Apache-2.0
# The front door: CMake does the building underneath.
ARCHES  := aarch64 x86_64
VERSION := $(shell cat VERSION)
HOST    := $(shell uname -m)
PREFIX  ?= /usr/local
KERNELS ?= bullseye bookworm trixie
BUILD  := build
# Seconds the work in the target may take (CMake's VORNET_DEADLINE).
DEADLINE ?= 10

.PHONY: all $(ARCHES) musl go go-toolchain go-check generate unit fuzz fuzz-build check check-aarch64 demo deps install uninstall release image push bench clean

all: $(ARCHES) go
	@for a in $(ARCHES); do \
		printf '%-8s %6s bytes stripped  %s\n' $$a \
			"$$(stat -c %s $(BUILD)/$$a/vornet.stripped)" $(BUILD)/$$a/vornet; \
	done
	@for f in $(GO_HOST_BINS); do \
		printf '%-8s %9s bytes  %s\n' go "$$(stat -c %s $$f)" $$f; \
	done

# The toolchain file counts only when a build folder is first configured;
# given again, CMake warns that nothing used it.
$(ARCHES):
	@cmake -S . -B $(BUILD)/$@ -G Ninja --log-level=WARNING -DVORNET_DEADLINE=$(DEADLINE) \
		$(if $(wildcard $(BUILD)/$@/CMakeCache.txt),,-DCMAKE_TOOLCHAIN_FILE=cmake/$@.cmake) >/dev/null
	@out=$$(cmake --build $(BUILD)/$@ 2>&1) || { printf '%s\n' "$$out"; exit 1; }; \
		printf '%s\n' "$$out" | grep -v '^ninja: no work to do\.$$' || true
	@$(if $(filter aarch64,$@),aarch64-linux-gnu-,)strip -o $(BUILD)/$@/vornet.stripped $(BUILD)/$@/vornet

# The Go commands under cmd/ (the node component, the kubectl plugin): static,
# with no path, VCS stamp or build ID of this machine in them and the
# version from VERSION, so that two builds anywhere agree byte for byte.
# tools/go.sh picks a Go of 1.26 or later and keeps its caches under
# VORNET_CACHE. Go's own cache makes a build cheap, but a build without an
# ID is linked again every time: make decides from the sources instead.
GOTOOL      := sh tools/go.sh
GO_CMDS     := $(notdir $(wildcard cmd/*))
GO_SOURCES  := $(shell find cmd internal api -name '*.go' 2>/dev/null) go.mod go.sum VERSION
GO_LDFLAGS  := -s -w -buildid= -X vornet.dev/vornet/internal/version.Version=$(VERSION)
GO_HOST     := linux-$(if $(filter aarch64,$(HOST)),arm64,amd64)
GO_HOST_BINS = $(addprefix $(BUILD)/go/$(GO_HOST)/,$(GO_CMDS))
# The plugin for every platform krew serves, and the node component for
# both of the image's.
PLUGIN_OSARCH := linux-amd64 linux-arm64 darwin-amd64 darwin-arm64
PLUGIN_CMDS   := $(filter kubectl-vornet kubectl_complete-vornet,$(GO_CMDS))
PLUGIN_BINS   := $(foreach p,$(PLUGIN_OSARCH),$(addprefix $(BUILD)/go/$(p)/,$(PLUGIN_CMDS)))
NODE_BINS     := $(BUILD)/go/linux-amd64/vornet-node $(BUILD)/go/linux-arm64/vornet-node

go: $(GO_HOST_BINS)

# BUILD/go/OS-ARCH/COMMAND from ./cmd/COMMAND.
$(BUILD)/go/%: $(GO_SOURCES) | go-toolchain
	@mkdir -p $(@D)
	@GOOS=$(word 1,$(subst -, ,$(*D))) GOARCH=$(word 2,$(subst -, ,$(*D))) CGO_ENABLED=0 \
		nice $(GOTOOL) go build -trimpath -buildvcs=false -ldflags '$(GO_LDFLAGS)' -o $@ ./cmd/$(*F)

# One clear line, before any build, when the Go found is too old.
go-toolchain:
	@$(GOTOOL) go version >/dev/null

# The deep copies and CRDs generated from api/.
generate: go-toolchain
	sh tools/generate.sh

# Vet, formatting, the generated files and the Go tests: quick, so check
# runs them early.
go-check: go-toolchain
	$(GOTOOL) go vet ./...
	@out=$$($(GOTOOL) gofmt -l $$(find . -name '*.go' -not -path './$(BUILD)/*')) && [ -z "$$out" ] || \
		{ echo "gofmt: not formatted: $$out"; $(GOTOOL) gofmt -d $$out; exit 1; }
	sh tools/generate.sh --check
	$(GOTOOL) go test ./...

# musl for AArch64 with branch protection, built once into a cache.
aarch64: musl
musl:
	@sh tools/build-musl.sh

unit:
	@cmake -S . -B $(BUILD)/unit -G Ninja --log-level=WARNING -DVORNET_UNIT=ON >/dev/null
	@cmake --build $(BUILD)/unit

# The fuzz target: a bounded run in check, a longer one here.
FUZZ_SECONDS ?= 600
fuzz-build:
	@CC=clang CXX=clang++ cmake -S . -B $(BUILD)/fuzz -G Ninja --log-level=WARNING -DVORNET_FUZZ=ON >/dev/null
	@cmake --build $(BUILD)/fuzz

fuzz: deps fuzz-build
	sh tests/fuzz/run.sh $(BUILD)/fuzz/fuzz $(FUZZ_SECONDS)

# The host architecture's binary, the man page and the completion.
install: $(HOST)
	install -D -m 0755 $(BUILD)/$(HOST)/vornet.stripped $(DESTDIR)$(PREFIX)/bin/vornet
	install -D -m 0644 man/vornet.8 $(DESTDIR)$(PREFIX)/share/man/man8/vornet.8
	install -D -m 0644 completions/vornet.bash $(DESTDIR)$(PREFIX)/share/bash-completion/completions/vornet

uninstall:
	rm -f $(DESTDIR)$(PREFIX)/bin/vornet $(DESTDIR)$(PREFIX)/share/man/man8/vornet.8 \
		$(DESTDIR)$(PREFIX)/share/bash-completion/completions/vornet

# Stripped binaries, Debian packages, the kubectl plugin for krew and
# SHA256SUMS under build/release; RELEASE_URL is where they are published.
release: all $(PLUGIN_BINS)
	@sh tools/release.sh $(BUILD)

# The Kubernetes node component's image: one OCI archive under build/image
# with both architectures in its image index.
image: release $(NODE_BINS)
	@sh tools/image.sh $(BUILD)

# That image to a registry, both architectures under IMAGE=REGISTRY/REPO:TAG;
# prints the digest to pin deploy/ to. PUSH_FLAGS go to skopeo, e.g.
# --dest-tls-verify=false for plain HTTP. It pushes what make image left.
push:
	@PUSH_FLAGS='$(PUSH_FLAGS)' sh tools/push.sh $(BUILD) '$(IMAGE)'

# The benchmark; writes docs/benchmarks.md.
bench: deps all image
	sh tools/bench.sh $(BUILD)

clean:
	rm -rf $(BUILD)

# Installs what is missing, builds, and runs every test: the unit tests, the
# suite on this host, then the suite with the AArch64 binary in AArch64 guests.
check: deps all unit
	@(nice sh tools/build-kubernetes.sh >$(BUILD)/kubernetes-build.log 2>&1 &)
	shellcheck -x -s sh tests/*.sh tests/kube/*.sh tools/*.sh tests/fuzz/run.sh kubectl/kubectl_complete-vornet
	shellcheck -x -s bash tests/completion.bash completions/vornet.bash
	@$(MAKE) --no-print-directory go-check
	$(BUILD)/unit/unit --gtest_brief=1
	sh tests/docs.sh
	bash tests/completion.bash
	sh tests/elf.sh $(BUILD)
	sh tests/suite.sh $(BUILD)/x86_64/vornet $(BUILD)/x86_64
	sh tests/faults.sh $(BUILD)/x86_64/vornet $(BUILD)/x86_64
	sh tests/stress.sh $(BUILD)/x86_64/vornet
	sh tests/runtimes.sh $(BUILD)/x86_64/vornet
	sh tests/engines.sh $(BUILD)/x86_64/vornet
	$(MAKE) --no-print-directory image
	sh tests/image.sh $(BUILD)
	@$(MAKE) --no-print-directory go
	sh tests/kubernetes.sh $(BUILD)
	sh tests/release.sh
	$(MAKE) --no-print-directory fuzz-build
	sh tests/fuzz/run.sh $(BUILD)/fuzz/fuzz 60
	sh tests/guest.sh $(BUILD)/aarch64

# The guest matrix alone; KERNELS="bookworm" picks a subset.
check-aarch64: deps aarch64
	KERNELS="$(KERNELS)" sh tests/guest.sh $(BUILD)/aarch64

# Only what the demo needs: the host's build, nothing for the guests,
# engines or the AArch64 binary.
demo:
	@sh tools/deps.sh demo
	@$(MAKE) --no-print-directory x86_64
	sh tools/demo.sh $(BUILD)/x86_64/vornet

deps:
	@sh tools/deps.sh
