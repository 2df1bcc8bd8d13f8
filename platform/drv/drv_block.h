/*
 * A command's parameter block seen as its structure. DrvBlockGet and
 * DrvBlockPut copy a structure out of the bytes and back, at any alignment;
 * DrvBlockAs names the structure in place, for a block at the start of the
 * entry point's working copy (a heap buffer, aligned for any structure).
 * The caller makes sure the block holds sizeof(T) bytes.
 */
#ifndef NVR_PLATFORM_DRV_DRV_BLOCK_H
#define NVR_PLATFORM_DRV_DRV_BLOCK_H

#include <cstdint>
#include <cstring>
#include <span>

template <typename T>
T DrvBlockGet(const uint8_t *pu8)
{
    T st;
    memcpy(&st, pu8, sizeof(T));
    return st;
}

template <typename T>
void DrvBlockPut(uint8_t *pu8, const T &st)
{
    memcpy(pu8, &st, sizeof(T));
}

template <typename T>
T DrvBlockGet(std::span<const uint8_t> block)
{
    return DrvBlockGet<T>(block.data());
}

template <typename T>
void DrvBlockPut(std::span<uint8_t> block, const T &st)
{
    DrvBlockPut(block.data(), st);
}

template <typename T>
T &DrvBlockAs(uint8_t *p)
{
    return *reinterpret_cast<T *>(p);
}

#endif
