// SPDX-License-Identifier: Apache-2.0
// The exact calls of mount-point preparation: the attempts that meet EEXIST
// leave no trace outside, so only a recording kernel shows them.
#include <gtest/gtest.h>

#include <errno.h>
#include <string.h>

#include <string>

#include "fake_kernel.h"
#include "verbs/mount_point.h"

namespace {

struct walk_case {
	const char *target;
	bool dir;
	int status;
	const char *calls;
};

// Each case starts from the root alone. Every line after the first two
// (opening the root) is the stand-in's record of one call, with the path it
// reached: the lookup of the parent first, then the walk when it is missing.
// clang-format off
const walk_case walk_cases[] = {
	{"/a/b/c/t", true,  0, "openat2 /a/b/c\nmkdirat /a\nopenat2 /a\nmkdirat /a/b\nopenat2 /a/b\n"
	                       "mkdirat /a/b/c\nopenat2 /a/b/c\nopenat2 /a/b/c/t\nmkdirat /a/b/c/t\nopenat2 /a/b/c/t\nstatx /a/b/c/t\n"},
	{"x/y/t",    true,  0, "openat2 /x/y\nmkdirat /x\nopenat2 /x\nmkdirat /x/y\nopenat2 /x/y\n"
	                       "openat2 /x/y/t\nmkdirat /x/y/t\nopenat2 /x/y/t\nstatx /x/y/t\n"},
	{"/t",       true,  0, "openat2 /\nopenat2 /t\nmkdirat /t\nopenat2 /t\nstatx /t\n"},
	{"t",        false, 0, "openat2 /\nopenat2 /t\nmknodat /t\nopenat2 /t\nstatx /t\n"},
	{"//a/t",    true,  0, "openat2 /a\nmkdirat /a\nopenat2 /a\nopenat2 /a/t\nmkdirat /a/t\nopenat2 /a/t\nstatx /a/t\n"},
	{"/a//b/t",  true,  0, "openat2 /a/b\nmkdirat /a\nopenat2 /a\nmkdirat /a/b\nopenat2 /a/b\n"
	                       "openat2 /a/b/t\nmkdirat /a/b/t\nopenat2 /a/b/t\nstatx /a/b/t\n"},
	{"/m/d/",    true,  0, "openat2 /m/d\nmkdirat /m\nopenat2 /m\nmkdirat /m/d\nopenat2 /m/d\n"
	                       "openat2 /m/d\nstatx /m/d\nopenat2 /m\n"},
	{"/m/d/",    false, 1, "openat2 /m/d\nmkdirat /m\nopenat2 /m\nmkdirat /m/d\nopenat2 /m/d\n"
	                       "openat2 /m/d\nstatx /m/d\n"},
	{"/a/../t",  true,  0, "openat2 /\nopenat2 /t\nmkdirat /t\nopenat2 /t\nstatx /t\n"},
	{"",         true,  1, "openat2 /\nopenat2 /\n"},
	{"",         false, 1, "openat2 /\nopenat2 /\n"},
	{"/",        true,  1, "openat2 /\nopenat2 /\nstatx /\n"},
	{"/..",      true,  1, "openat2 /\nopenat2 /\nstatx /\n"},
};
// clang-format on

// The calls after the root is opened, and the status of both steps.
int prepare(const char *target, bool dir)
{
	kernel::file_id root_id;
	mntns::target_ns const ns = fake::target();
	int const root = mntns::open_root(&ns, &root_id);
	if (root < 0)
		return -1;
	fake::forget();
	mntns::place at;
	int status = verbs::create_parents(root, target, dir, &at);
	if (status != 0)
		return status;
	char path[mntns::path_room];
	memcpy(path, target, strlen(target) + 1);
	int mount_point;
	kernel::file_id id;
	return verbs::create_mount_point(root, &root_id, path, &at, dir, &mount_point, &id);
}

TEST(MountPoint, CallsInOrder)
{
	for (walk_case const &c : walk_cases) {
		fake::reset();
		EXPECT_EQ(prepare(c.target, c.dir), c.status) << c.target;
		EXPECT_STREQ(fake::log(), c.calls) << "TARGET '" << c.target << "'";
	}
}

TEST(MountPoint, FailuresSayTheStep)
{
	struct {
		const char *target;
		bool dir;
		const char *label;
		int err;
	} const cases[] = {
	    {"/f/x/t", true, "mkdir parent", ENOTDIR},
	    {"/f/t", true, "mkdir target", ENOTDIR},
	    {"/f/t", false, "touch target", ENOTDIR},
	    {"/d", false, "touch target", EISDIR},
	    {"/", true, "move_mount", EBUSY},
	    {"", false, "touch target", ENOENT},
	};
	for (auto const &c : cases) {
		fake::reset();
		ASSERT_EQ(fake::add("/f", fake::node::file), 0);
		ASSERT_EQ(fake::add("/d", fake::node::dir), 0);
		EXPECT_EQ(prepare(c.target, c.dir), 1) << c.target;
		std::string const line = std::string("vornet: ") + c.label + ": " + strerror(c.err) + "\n";
		EXPECT_EQ(fake::output(), line) << c.target;
	}
}

TEST(MountPoint, ExistingNonDirectoryIsHeldNotOpened)
{
	fake::reset();
	ASSERT_EQ(fake::add("/pipe", fake::node::fifo), 0);
	EXPECT_EQ(prepare("/pipe", false), 0);
	EXPECT_STREQ(fake::log(), "openat2 /\nopenat2 /pipe\nstatx /pipe\n");
}

TEST(MountPoint, LengthLimit)
{
	std::string target(4095, 'a');
	for (size_t i = 0; i < target.size(); i += 200)
		target[i] = '/';
	fake::reset();
	EXPECT_EQ(prepare(target.c_str(), true), 0);
	target += 'a';
	fake::reset();
	EXPECT_EQ(prepare(target.c_str(), true), 1);
	EXPECT_EQ(fake::output(), std::string("vornet: target too long: ") + strerror(ENAMETOOLONG) + "\n");
}

} // namespace
