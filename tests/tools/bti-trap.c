/* SPDX-License-Identifier: Apache-2.0 */
/* The negative control for branch target identification: built as the tool
 * is, so that it carries the BTI property, it calls through a pointer to an
 * instruction that is no landing pad. Where BTI is enforced the kernel stops
 * it with SIGILL; where it is not, it returns 0 and the test knows. */
__asm__(".text\n"
        ".balign 4\n"
        ".type not_a_landing_pad, %function\n"
        "not_a_landing_pad:\n"
        "\tmov x0, #0\n"
        "\tret\n"
        ".size not_a_landing_pad, . - not_a_landing_pad\n");
void not_a_landing_pad(void);

int main(void)
{
	void (*volatile call)(void) = not_a_landing_pad;
	call();
	return 0;
}
