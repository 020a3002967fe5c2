#include <windows.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    MessageBoxA(nullptr, "No destination was given.", "Vireo", MB_OK | MB_ICONINFORMATION);
    return 0;
}
