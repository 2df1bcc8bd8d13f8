/*
 * The event service's readers of outside bytes: subscribers' consumer
 * addresses, and platform event data turned into topic messages.
 */
#include <cstdint>
#include <string>
#include <vector>

#include "src/ons/ons_event.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pu8Data, size_t ulLen)
{
    if (ulLen == 0)
        return 0;
    /* First byte: bit 0 picks the reader; for addresses bits 1-7 are the
     * host room, for events bit 1 the class and bits 2-7 the minor's bit. */
    const uint8_t u8Flags = pu8Data[0];
    if ((u8Flags & 1) == 0) {
        const std::string str(reinterpret_cast<const char *>(pu8Data + 1), ulLen - 1);
        /* Exactly the room given: a write past it is caught. */
        std::vector<char> vecHost((u8Flags >> 1) + 1u);
        uint32_t u32Port = 0;
        (void)ONS_Event_ParseConsumerAddr(str.c_str(), vecHost.data(), vecHost.size(), &u32Port);
        return 0;
    }
    /* The data alone, in a buffer of its own size. */
    const std::vector<uint8_t> vecData(pu8Data + 1, pu8Data + ulLen);
    ONS_EVENT_MSG_S stMsg;
    (void)ONS_Event_BuildMessage((u8Flags >> 1) & 1, 1u << ((u8Flags >> 2) & 31),
                                 vecData.empty() ? nullptr : vecData.data(), static_cast<uint32_t>(vecData.size()),
                                 &stMsg);
    return 0;
}
