/* Every core returns from main at once and waits in the start-up's WFI for an interrupt that never
 * comes: with the system counter stopped nothing is left to happen.  Linked with the default
 * program's start.S and link.ld. */

void unexpected_exception(void)
{
}

void irq_handler(void)
{
}

void main(unsigned core)
{
    (void)core;
}
