// SPDX-License-Identifier: Apache-2.0
// A fuzz target for the command line and the mount-point walk, against the
// recording kernel stand-in. The first byte picks what is fuzzed:
//   odd:  the rest is a TARGET; the mkdir calls must match the model
//         below, and bit 1 says whether SOURCE is a directory;
//   even: the rest is an argument vector split at NUL bytes.
#include <errno.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cli/dispatch.h"
#include "fake_kernel.h"
#include "verbs/mount_point.h"

namespace {

constexpr size_t max_target = 4095;

void check(bool ok)
{
	if (!ok)
		abort();
}

// What a failure prints: one line, "vornet: ..."; or the three-line usage.
bool one_diagnostic(const std::string &out)
{
	if (out.rfind("usage:\n", 0) == 0)
		return std::count(out.begin(), out.end(), '\n') == 3;
	return out.rfind("vornet: ", 0) == 0 && out.back() == '\n' &&
	       out.find('\n') == out.size() - 1;
}

// The mkdir calls for TARGET, written from the rule rather than the code:
// every proper prefix of the parent that ends before a '/' other than the
// first byte, then the parent itself, then TARGET when it is a directory.
std::string model(const std::string &target, bool dir)
{
	std::string calls;
	size_t const last = target.rfind('/');
	if (last != std::string::npos && last != 0) {
		std::string const parent = target.substr(0, last);
		for (size_t i = 1; i < parent.size(); ++i)
			if (parent[i] == '/')
				calls += "mkdir " + parent.substr(0, i) + "\n";
		calls += "mkdir " + parent + "\n";
	}
	if (dir)
		calls += "mkdir " + target + "\n";
	return calls;
}

std::string only_mkdirs(const char *log)
{
	std::string out;
	for (const char *p = log; *p != '\0';) {
		const char *const end = strchr(p, '\n');
		check(end != nullptr); // the log was cut short
		if (strncmp(p, "mkdir ", 6) == 0)
			out.append(p, static_cast<size_t>(end - p) + 1);
		p = end + 1;
	}
	return out;
}

void fuzz_walk(const std::string &target, bool dir)
{
	fake::reset();
	int status = verbs::create_parents(target.c_str());
	if (status == 0)
		status = verbs::create_mount_point(target.c_str(), dir);
	std::string const out = fake::output();
	if (target.size() > max_target) {
		check(status == 1 && *fake::log() == '\0');
		check(out == std::string("vornet: target too long: ") + strerror(ENAMETOOLONG) + "\n");
		return;
	}
	check(only_mkdirs(fake::log()) == model(target, dir));
	check(status == 0 ? out.empty() : one_diagnostic(out));
}

// The position of the first call named name in the log, or npos: a call is
// the first word of a line, so paths that hold the name do not count.
size_t find_call(const std::string &log, const std::string &name, size_t from = 0)
{
	for (size_t at = from; at < log.size(); at = log.find('\n', at) + 1) {
		if (log.compare(at, name.size() + 1, name + " ") == 0)
			return at;
		if (log.find('\n', at) == std::string::npos)
			break;
	}
	return std::string::npos;
}

void fuzz_cli(const uint8_t *data, size_t size)
{
	std::vector<std::string> words{"vornet"};
	std::string word;
	for (size_t i = 0; i < size && words.size() < 8; ++i) {
		if (data[i] == '\n') {
			word += '_'; // the stand-in logs a call a line
		} else if (data[i] == 0) {
			words.push_back(word);
			word.clear();
		} else {
			word += static_cast<char>(data[i]);
		}
	}
	if (!word.empty() && words.size() < 8)
		words.push_back(word);
	std::vector<char *> argv;
	for (std::string &w : words)
		argv.push_back(w.data());
	argv.push_back(nullptr);

	fake::reset();
	int const status = cli::dispatch(static_cast<int>(words.size()), argv.data());
	std::string const out = fake::output();
	std::string const log = fake::log();
	check(status == 0 || status == 1);
	check(status == 0 ? out.empty() : one_diagnostic(out));

	// The namespace is joined at most once; nothing touches TARGET before
	// it, and nothing touches SOURCE after it.
	size_t const npos = std::string::npos;
	size_t const join = find_call(log, "setns");
	check(join == npos || find_call(log, "setns", join + 1) == npos);
	for (const char *call : {"mkdir", "open-excl", "move_mount", "umount2"}) {
		size_t const at = find_call(log, call);
		check(at == npos || (join != npos && at > join));
	}
	for (const char *call : {"stat", "open_tree", "mount_setattr"}) {
		size_t const at = find_call(log, call);
		check(at == npos || join == npos || at < join);
	}
	// Every clone is shaped before it is attached, read-only or not.
	check((find_call(log, "mount_setattr") != npos) == (find_call(log, "open_tree") != npos));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size == 0)
		return 0;
	if (data[0] & 1) {
		// A TARGET ends at its first NUL, as it would on a command line.
		// The stand-in logs a call a line, so a newline becomes '_'.
		const char *const text = reinterpret_cast<const char *>(data + 1);
		std::string target(text, strnlen(text, size - 1));
		std::replace(target.begin(), target.end(), '\n', '_');
		fuzz_walk(target, data[0] & 2);
	}
	else
		fuzz_cli(data + 1, size - 1);
	return 0;
}
