// SPDX-License-Identifier: Apache-2.0
// Unbindable mounts under a path, as a mount table tells them: the kernel
// escapes blanks, tabs, newlines and backslashes in mount points, and a
// path is only under another past a '/'.
#include <gtest/gtest.h>

#include <string.h>

#include "fake_kernel.h"
#include "kernel/calls.h"
#include "namespace/mountinfo.h"

namespace {

struct under_case {
	const char *point;
	const char *path;
	bool unbindable;
	int found;
};

// clang-format off
const under_case under_cases[] = {
	{"/srv/data/sub",        "/srv/data", true,  1},
	{"/srv/data/sub",        "/srv/data", false, 0}, // bindable: the clone takes it
	{"/srv/data",            "/srv/data", true,  0}, // SOURCE's own, or one it covers
	{"/srv/database",        "/srv/data", true,  0}, // a sibling whose name begins the same
	{"/srv/dat",             "/srv/data", true,  0},
	{"/srv",                 "/srv/data", true,  0}, // above SOURCE
	{"/x",                   "/",         true,  1}, // everything lies under the root
	{"/",                    "/",         true,  0},
	{"/my\\040dir/sub",      "/my dir",   true,  1}, // a blank, escaped
	{"/my\\040dir",          "/my",       true,  0},
	{"/a\\134b/c",           "/a\\b",     true,  1}, // a backslash, escaped
	{"/a\\012b/c",           "/a\nb",     true,  1}, // a newline, escaped
	{"/a\\011/b",            "/a\t",      true,  1}, // a tab, escaped
};
// clang-format on

TEST(MountTable, UnbindableUnderAPath)
{
	for (under_case const &c : under_cases) {
		char table[512];
		// The root first, then the mount asked about, with and without the
		// tag, among other optional fields.
		int const n = snprintf(table, sizeof table,
		                       "1 0 0:1 / / rw shared:1 - tmpfs root rw\n"
		                       "2 1 0:2 / %s rw master:3 %s - tmpfs x rw\n",
		                       c.point, c.unbindable ? "unbindable" : "");
		fake::reset();
		fake::set_mount_table(table, static_cast<size_t>(n));
		int const fd = kernel::sys_open("/proc/self/mountinfo", 0, 0);
		EXPECT_EQ(mntns::unbindable_under(fd, c.path), c.found) << c.point << " under " << c.path;
	}
}

} // namespace
