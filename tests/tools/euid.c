/* SPDX-License-Identifier: Apache-2.0 */
/* Prints the effective user ID it runs with: installed set-user-ID root, it
 * shows whether a mount honours that bit. */
#include <stdio.h>
#include <unistd.h>

int main(void)
{
	printf("%u\n", (unsigned)geteuid());
	return 0;
}
