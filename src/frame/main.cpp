#include "src/frame/core_main.h"

int main(int argc, char **argv)
{
    return CORE_Main(argc, argv);
}
