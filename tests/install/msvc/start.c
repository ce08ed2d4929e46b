/* The whole C runtime startup of the MSVC-style consumer: msvcrt.dll sets
 * up its own state when it is loaded, so the program only needs an entry
 * point that runs main() and exits with its result. It stands in for the
 * startup object of Microsoft's C runtime, which this machine does not
 * have; the consumer itself is compiled as it would be with it. */
int __cdecl main(void);
void __cdecl exit(int status);

void __cdecl mainCRTStartup(void)
{
    exit(main());
}
