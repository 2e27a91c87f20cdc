// The engine's single export. Every request of the host passes through here.
extern "C" __attribute__((visibility("default"))) int engineOpcode(int, void*, void*, int, int, int, float)
{
    return 3;
}
