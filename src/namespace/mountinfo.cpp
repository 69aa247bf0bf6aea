// SPDX-License-Identifier: Apache-2.0
#include "namespace/mountinfo.h"

#include <stddef.h>
#include <string.h>

#include "kernel/calls.h"

namespace mntns {

namespace {

// A line is "ID PARENT MAJ:MIN ROOT POINT OPTIONS [OPTIONAL...] - TYPE ...":
// fields are parted by single blanks, and the kernel escapes blanks and
// newlines inside paths.
constexpr unsigned field_id = 0;
constexpr unsigned field_parent = 1;
constexpr unsigned field_point = 4;
constexpr unsigned field_optional = 6;

// Long enough for "shared:" or "master:" and any 64-bit number; longer
// words are paths or options, which nothing here reads.
constexpr size_t word_room = 32;

// A mount point followed a byte at a time against a path, as the table
// escapes it: a blank, tab, newline or backslash as "\" and three octal
// digits.
struct point_match {
	const char *path; // null when nothing is asked
	size_t path_len;
	size_t seen;      // the point's bytes so far, escapes undone
	bool differs;     // whether they left path within its length
	char after;       // the point's byte after path's length, once seen
	unsigned digits;  // how many digits of an escape are still to come
	unsigned value;
};

struct reader {
	int fd;
	char buf[4096];
	size_t len;
	size_t pos;
	point_match point;
};

// Takes the next byte of the point, c.
void match_byte(point_match *m, char c)
{
	if (m->digits == 0 && c == '\\') {
		m->digits = 3;
		m->value = 0;
		return;
	}
	if (m->digits != 0) {
		m->value = m->value * 8 + static_cast<unsigned>(c - '0');
		if (--m->digits != 0)
			return;
		c = static_cast<char>(m->value);
	}
	if (m->seen < m->path_len)
		m->differs = m->differs || c != m->path[m->seen];
	else if (m->seen == m->path_len)
		m->after = c;
	++m->seen;
}

// Whether the point taken so far lies under the path: past its end, and
// past a '/' after it unless the path is the root.
bool lies_under(const point_match *m)
{
	if (m->differs || m->seen <= m->path_len)
		return false;
	return m->path_len == 1 || m->after == '/';
}

// Returns the number in text, 0 when it is none.
uint64_t number(const char *text)
{
	uint64_t n = 0;
	for (; *text >= '0' && *text <= '9'; ++text)
		n = n * 10 + static_cast<uint64_t>(*text - '0');
	return n;
}

// Returns the number after prefix when word starts with it, else 0.
uint64_t tagged(const char *word, const char *prefix)
{
	size_t const n = strlen(prefix);
	return strncmp(word, prefix, n) == 0 ? number(word + n) : 0;
}

// Returns the next byte, -1 at the end, -2 on a read error.
int next_byte(reader *r)
{
	if (r->pos == r->len) {
		long const n = kernel::sys_read(r->fd, r->buf, sizeof r->buf);
		if (n < 0)
			return -2;
		if (n == 0)
			return -1;
		r->len = static_cast<size_t>(n);
		r->pos = 0;
	}
	return static_cast<unsigned char>(r->buf[r->pos++]);
}

// Whether a filesystem type, of which word holds the first bytes and len
// is the whole length, is one a process serves.
bool served_type(const char *word, size_t len)
{
	if (len < 4 || memcmp(word, "fuse", 4) != 0)
		return false;
	return len == 4 || word[4] == '.' || (len == 7 && memcmp(word + 4, "blk", 3) == 0);
}

// Takes a finished word of the line being read; *type_field is the field
// that holds the filesystem type once the separator has been seen.
void take_word(mount_entry *e, unsigned field, unsigned *type_field, const char *word)
{
	if (field == field_id)
		e->id = number(word);
	else if (field == field_parent)
		e->parent = number(word);
	else if (field >= field_optional && *type_field == 0) {
		if (strcmp(word, "-") == 0)
			*type_field = field + 1;
		else if (uint64_t const g = tagged(word, "shared:"); g != 0)
			e->shared = g;
		else if (uint64_t const m = tagged(word, "master:"); m != 0)
			e->master = m;
		else if (strcmp(word, "unbindable") == 0)
			e->unbindable = true;
	}
}

// Returns 1 with the next mount in *e, 0 at the end, -1 on a read error.
int next_mount(reader *r, mount_entry *e)
{
	*e = {};
	char word[word_room];
	size_t len = 0;
	unsigned field = 0;
	unsigned type_field = 0;
	bool any = false;
	point_match *const m = &r->point;
	m->seen = m->digits = 0;
	m->differs = false;
	for (;;) {
		int const c = next_byte(r);
		if (c == -2)
			return -1;
		if (c == -1 && !any)
			return 0;
		any = true;
		if (c == -1 || c == ' ' || c == '\n') {
			if (type_field != 0 && field == type_field)
				e->served = served_type(word, len);
			if (field == field_point && m->path != nullptr)
				e->under = lies_under(m);
			// A word too long to be a number or a tag is a path or the
			// options: nothing to take.
			word[len < sizeof word ? len : 0] = '\0';
			take_word(e, field, &type_field, word);
			len = 0;
			++field;
			if (c != ' ')
				return 1;
			continue;
		}
		if (field == field_point && m->path != nullptr)
			match_byte(m, static_cast<char>(c));
		if (len < sizeof word - 1)
			word[len] = static_cast<char>(c);
		++len;
	}
}

// Reads the table behind fd from its start, calling visit with each mount
// until it returns true. Returns 1 when it did, 0 at the end, -1. With a
// path, each mount's point is matched against it.
template <typename Visit>
int scan(int fd, Visit visit, const char *path = nullptr)
{
	reader r;
	r.fd = fd;
	r.len = r.pos = 0;
	r.point.path = path;
	r.point.path_len = path == nullptr ? 0 : strlen(path);
	mount_entry e;
	int got;
	while ((got = next_mount(&r, &e)) == 1)
		if (visit(e))
			return 1;
	return got;
}

} // namespace

int find_mount(int fd, uint64_t id, mount_entry *entry)
{
	return scan(fd, [&](const mount_entry &e) {
		*entry = e;
		return e.id == id;
	});
}

int group_reaches(int fd, uint64_t group, uint64_t self)
{
	bool reached = false;
	int const own = scan(fd, [&](const mount_entry &e) {
		reached = reached || e.shared == group || e.master == group;
		return e.id == self;
	});
	if (own < 0)
		return -1;
	return own == 0 && reached;
}

long served_mounts(int fd, uint64_t *ids, size_t room, uint64_t look_for, bool *listed)
{
	long count = 0;
	*listed = false;
	int const got = scan(fd, [&](const mount_entry &e) {
		*listed = *listed || e.id == look_for;
		if (e.served) {
			if (static_cast<size_t>(count) < room)
				ids[count] = e.id;
			++count;
		}
		return false;
	});
	return got < 0 ? -1 : count;
}

int has_children(int fd, uint64_t id)
{
	return scan(fd, [&](const mount_entry &e) { return e.parent == id; });
}

int unbindable_under(int fd, const char *path)
{
	return scan(fd, [](const mount_entry &e) { return e.unbindable && e.under; }, path);
}

} // namespace mntns
