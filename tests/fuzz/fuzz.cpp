// SPDX-License-Identifier: Apache-2.0
// A fuzz target for the command line, the mount-point walk and the mount
// table reader, against the recording kernel stand-in. The first byte picks
// what is fuzzed:
//   odd:           the rest is a TARGET, and bit 1 says whether SOURCE is a
//                  directory; what the walk creates must obey the rules
//                  below;
//   even, bit 1:   the rest is a mount table; what the reader finds must
//                  match a plain split of it;
//   even:          the rest is an argument vector split at NUL bytes.
#include <errno.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cli/dispatch.h"
#include "fake_kernel.h"
#include "namespace/mountinfo.h"
#include "namespace/resolve.h"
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

// TARGET as the stand-in keeps paths: absolute, "." and ".." taken away.
std::string normalised(const std::string &target)
{
	std::vector<std::string> parts;
	size_t i = 0;
	while (i <= target.size()) {
		size_t const end = std::min(target.find('/', i), target.size());
		std::string const part = target.substr(i, end - i);
		if (part == "..") {
			if (!parts.empty())
				parts.pop_back();
		} else if (!part.empty() && part != ".") {
			parts.push_back(part);
		}
		i = end + 1;
	}
	std::string out;
	for (const std::string &p : parts)
		out += "/" + p;
	return out.empty() ? "/" : out;
}

// The paths of the calls named call in the log, in order.
std::vector<std::string> paths_of(const char *log, const std::string &call)
{
	std::vector<std::string> out;
	for (const char *p = log; *p != '\0';) {
		const char *const end = strchr(p, '\n');
		check(end != nullptr); // the log was cut short
		std::string const line(p, static_cast<size_t>(end - p));
		if (line.rfind(call + " ", 0) == 0)
			out.push_back(line.substr(call.size() + 1));
		p = end + 1;
	}
	return out;
}

// Whether a is b or a directory above it.
bool on_the_way(const std::string &a, const std::string &b)
{
	return a == "/" || a == b || (b.rfind(a, 0) == 0 && b[a.size()] == '/');
}

// The walk creates directories only on the way to TARGET, shortest first,
// and TARGET itself last (without "." or ".." in it); it opens nothing by plain path; when it succeeds,
// TARGET is there and of the kind wanted.
void fuzz_walk(const std::string &target, bool dir)
{
	fake::reset();
	kernel::file_id root_id;
	mntns::target_ns const ns = fake::target();
	int const root = mntns::open_root(&ns, &root_id);
	check(root >= 0);
	mntns::place at;
	int status = verbs::create_parents(root, target.c_str(), dir, &at);
	int mount_point = -1;
	kernel::file_id id;
	if (status == 0) {
		char path[mntns::path_room];
		memcpy(path, target.c_str(), target.size() + 1);
		status = verbs::create_mount_point(root, &root_id, path, &at, dir, &mount_point, &id);
	}
	std::string const out = fake::output();
	if (target.size() > max_target) {
		check(status == 1);
		check(out == std::string("vornet: target too long: ") + strerror(ENAMETOOLONG) + "\n");
		return;
	}
	std::string const whole = normalised(target);
	std::vector<std::string> const dirs = paths_of(fake::log(), "mkdirat");
	// "." and ".." walk back and forth, as mkdir -p a/../b makes a.
	bool const dots = ("/" + target + "/").find("/./") != std::string::npos ||
	                  ("/" + target + "/").find("/../") != std::string::npos;
	for (size_t i = 0; i < dirs.size() && !dots; ++i) {
		check(on_the_way(dirs[i], whole));
		check(i == 0 || dirs[i].size() > dirs[i - 1].size());
	}
	for (const std::string &f : paths_of(fake::log(), "mknodat"))
		check(!dir && f == whole);
	check(paths_of(fake::log(), "open").empty());
	check(status == 0 ? out.empty() : one_diagnostic(out));
	if (status == 0) {
		struct stat st;
		check(kernel::sys_stat(whole.c_str(), &st) == 0);
		check(S_ISDIR(st.st_mode) || !dir || whole == "/");
		check(!S_ISDIR(st.st_mode) || dir);
	}
}

// The numbers of each line of a mount table, split the plain way.
std::vector<mntns::mount_entry> model_table(const std::string &text)
{
	std::vector<mntns::mount_entry> out;
	size_t i = 0;
	while (i < text.size()) {
		size_t end = text.find('\n', i);
		if (end == std::string::npos)
			end = text.size();
		std::string const line = text.substr(i, end - i);
		i = end + 1;
		mntns::mount_entry e{};
		size_t field = 0;
		bool past = false;
		size_t type_field = 0;
		size_t j = 0;
		while (j <= line.size()) {
			size_t const stop = std::min(line.find(' ', j), line.size());
			std::string word = line.substr(j, stop - j);
			// The type right after the separator, as the bytes it is.
			if (past && field == type_field)
				e.served = word == "fuse" || word == "fuseblk" || word.rfind("fuse.", 0) == 0;
			if (word.size() >= 32)
				word.clear();
			word = word.substr(0, word.find('\0')); // read as a C string
			auto num = [](const std::string &w, size_t from) {
				uint64_t n = 0;
				for (size_t k = from; k < w.size() && w[k] >= '0' && w[k] <= '9'; ++k)
					n = n * 10 + static_cast<uint64_t>(w[k] - '0');
				return n;
			};
			if (field == 0)
				e.id = num(word, 0);
			else if (field == 1)
				e.parent = num(word, 0);
			else if (field >= 6 && !past) {
				if (word == "-") {
					past = true;
					type_field = field + 1;
				}
				else if (word.rfind("shared:", 0) == 0 && num(word, 7) != 0)
					e.shared = num(word, 7);
				else if (word.rfind("master:", 0) == 0 && num(word, 7) != 0)
					e.master = num(word, 7);
			}
			++field;
			j = stop + 1;
		}
		out.push_back(e);
	}
	return out;
}

void fuzz_table(const uint8_t *data, size_t size)
{
	std::string const text(reinterpret_cast<const char *>(data), size);
	std::vector<mntns::mount_entry> const model = model_table(text);
	fake::reset();
	fake::set_mount_table(text.data(), text.size());
	for (const mntns::mount_entry &want : model) {
		// The first line with that id is the one the reader finds.
		mntns::mount_entry first{};
		for (const mntns::mount_entry &m : model)
			if (m.id == want.id) {
				first = m;
				break;
			}
		mntns::mount_entry got{};
		int const fd = kernel::sys_openat(6, "mountinfo", 0);
		check(mntns::find_mount(fd, want.id, &got) == 1);
		check(got.id == first.id && got.parent == first.parent && got.shared == first.shared &&
		      got.master == first.master);
	}
	uint64_t const probe = model.empty() ? 1 : model.back().shared;
	bool reaches = false;
	bool children = false;
	for (const mntns::mount_entry &m : model) {
		reaches = reaches || m.shared == probe || m.master == probe;
		children = children || m.parent == probe;
	}
	int fd = kernel::sys_openat(6, "mountinfo", 0);
	// No mount has id 0 in the model unless a line starts with no digit.
	bool self = false;
	for (const mntns::mount_entry &m : model)
		self = self || m.id == 0;
	check(mntns::group_reaches(fd, probe, 0) == (reaches && !self ? 1 : 0));
	fd = kernel::sys_openat(6, "mountinfo", 0);
	check(mntns::has_children(fd, probe) == (children ? 1 : 0));
	long served = 0;
	for (const mntns::mount_entry &m : model)
		served += m.served ? 1 : 0;
	uint64_t ids[2];
	bool listed;
	bool modelled = false;
	for (const mntns::mount_entry &m : model)
		modelled = modelled || m.id == probe;
	int const table = kernel::sys_openat(6, "mountinfo", 0);
	check(mntns::served_mounts(table, ids, sizeof ids / sizeof ids[0], probe, &listed) == served);
	check(listed == modelled);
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
	for (const char *call : {"mkdirat", "mknodat", "openat2", "move_mount", "umount2"}) {
		size_t const at = find_call(log, call);
		check(at == npos || (join != npos && at > join));
	}
	for (const char *call : {"open", "open_tree", "mount_setattr"}) {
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
	} else if (data[0] & 2) {
		fuzz_table(data + 1, size - 1);
	} else {
		fuzz_cli(data + 1, size - 1);
	}
	return 0;
}
