// SPDX-License-Identifier: Apache-2.0
// The exact calls of mount-point preparation: the attempts that meet EEXIST
// leave no trace outside, so only a recording kernel shows them.
#include <gtest/gtest.h>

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

// clang-format off
const walk_case walk_cases[] = {
	{"/a/b/c/t", true,  0, "mkdir /a\nmkdir /a/b\nmkdir /a/b/c\nmkdir /a/b/c/t\n"},
	{"x/y/t",    true,  0, "mkdir x\nmkdir x/y\nmkdir x/y/t\n"},
	{"/t",       true,  0, "mkdir /t\n"},
	{"t",        true,  0, "mkdir t\n"},
	{"//t",      true,  0, "mkdir /\nmkdir //t\n"},
	{"//a/t",    true,  0, "mkdir /\nmkdir //a\nmkdir //a/t\n"},
	{"/a//b/t",  true,  0, "mkdir /a\nmkdir /a/\nmkdir /a//b\nmkdir /a//b/t\n"},
	{"/m/d/",    true,  0, "mkdir /m\nmkdir /m/d\nmkdir /m/d/\nstatx /m/d/\n"},
	{"/m/d/",    false, 1, "mkdir /m\nmkdir /m/d\nopen-excl /m/d/\n"},
	{"",         true,  1, "mkdir \n"},
	{"",         false, 1, "open-excl \n"},
	{"/",        true,  1, "mkdir /\nstatx /\nstatx /\n"},
	{"/f",       true,  0, "mkdir /f\n"},
	{"/f/t",     false, 0, "mkdir /f\nopen-excl /f/t\n"},
};
// clang-format on

int prepare(const char *target, bool dir)
{
	int const status = verbs::create_parents(target);
	return status != 0 ? status : verbs::create_mount_point(target, dir);
}

TEST(MountPoint, CallsInOrder)
{
	for (walk_case const &c : walk_cases) {
		fake::reset();
		EXPECT_EQ(prepare(c.target, c.dir), c.status) << c.target;
		EXPECT_STREQ(fake::log(), c.calls) << "TARGET '" << c.target << "'";
	}
}

TEST(MountPoint, ExistingNonDirectoryIsLookedAtNotOpened)
{
	fake::reset();
	ASSERT_EQ(fake::add("/pipe", fake::node::fifo), 0);
	EXPECT_EQ(prepare("/pipe", false), 0);
	EXPECT_STREQ(fake::log(), "open-excl /pipe\nstat /pipe\n");
}

TEST(MountPoint, LengthLimit)
{
	std::string target(4095, 'a');
	target[0] = '/';
	fake::reset();
	EXPECT_EQ(verbs::create_parents(target.c_str()), 0);
	target += 'a';
	fake::reset();
	EXPECT_EQ(verbs::create_parents(target.c_str()), 1);
	EXPECT_STREQ(fake::log(), "");
}

} // namespace
