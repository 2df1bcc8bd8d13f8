/*
 * The ONVIF services' results 256..352 and their SOAP faults.
 */
#include <cstdio>
#include <cstring>

#include "src/ons/ons.h"

namespace {

// One row ties a numeric service result to the fault the client is sent. FindRow hands out
// pointers to rows, ONS_FaultText reads two of the texts, and ONS_ProcessResult turns a whole row
// into a gSOAP fault. The string members point at literals that live as long as the program, so
// they can be hung on a fault without being copied, and must never be freed or written to.
struct ONS_FAULT_CODE_S {
    uint32_t u32Code;
    bool bReceiver;
    // The two subcodes nest: pszSub1 is the broad class and pszSub2 the exact cause inside it.
    // pszSub2 is null where the broad class says it all, as in row 324, ter:NotAuthorized. Only a
    // SOAP 1.2 reply carries them.
    const char *pszSub1;
    const char *pszSub2;
    const char *pszReason;
    const char *pszDetail;
};

// Values for bReceiver, the second column of the table. Sender means the request was at fault,
// Receiver that the device could not carry it out.
constexpr bool S = false; /* SOAP-ENV:Sender */
constexpr bool R = true;  /* SOAP-ENV:Receiver */

// The codes run from 256 to 352 without gaps or repeats. FindRow compares codes and takes the
// first match, so the order of rows does not matter to it, but a repeated code would hide the
// later row. The numbers are also written out where results are made, for example 325 in
// ONS_PUB_NotOffered and 286 to 288 in the imaging service, so a row must not be renumbered on its
// own.
const ONS_FAULT_CODE_S gstOnsFaultCodeTbl[] = {
    {256, R, "ter:OutofMemory", nullptr, "Out of Memory", "The device does not have sufficient memory to complete the action."},
    {257, S, "ter:InvalidArgVal", "ter:InvalidNetworkInterface", "Invalid token", "The supplied network interface token does not exist."},
    {258, S, "ter:InvalidArgVal", "ter:InvalidMtuValue", "Invalid data", "The MTU value is invalid."},
    {259, S, "ter:InvalidArgVal", "ter:InvalidInterfaceSpeed", "Invalid speed", "The suggested speed is not supported."},
    {260, S, "ter:InvalidArgVal", "ter:InvalidInterfaceType", "Invalid type", "The suggested network interface type is not supported."},
    {261, S, "ter:InvalidArgVal", "ter:InvalidIPv4Address", "Invalid address", "The suggested IPv4 address is invalid."},
    {262, S, "ter:InvalidArgVal", "ter:InvalidGatewayAddress", "Invalid address", "The supplied gateway address was invalid."},
    {263, S, "ter:InvalidArgVal", "ter:InvalidBackupFile", "Invalid file", "The backup file(s) are invalid."},
    {264, S, "ter:InvalidArgVal", "ter:InvalidTimeZone", "Invalid data", "An invalid time zone was specified."},
    {265, S, "ter:InvalidArgVal", "ter:InvalidDateTime", "Invalid date and time.", "An invalid date or time was specified."},
    {266, S, "ter:InvalidArgVal", "ter:InvalidFirmware", "Invalid firmware", "The firmware was invalid, i.e., not supported by this device."},
    {267, R, "ter:Action", "ter:FirmwareUpgradeFailed", "Upgrade failed", "The firmware upgrade failed."},
    {268, S, "ter:InvalidArgVal", "ter:AccesslogUnavailable", "No access log available", "There is no access log information available"},
    {269, S, "ter:InvalidArgVal", "ter:SystemlogUnavailable", "No system log available", "There is no system log information available"},
    {270, S, "ter:InvalidArgVal", "ter:SupportInformationUnavailable", "No support information available", "There is no support information available."},
    {271, S, "ter:OperationProhibited", "ter:UsernameClash", "Username already exists", "Username already exists."},
    {272, S, "ter:OperationProhibited", "ter:PasswordTooLong", "Too long password", "The password is too long"},
    {273, S, "ter:OperationProhibited", "ter:UsernameTooLong", "Too long username", "The username is too long"},
    {274, S, "ter:OperationProhibited", "ter:Password", "Too weak password", "Too weak password."},
    {275, R, "ter:Action", "ter:TooManyUsers", "Too many users", "Maximum number of supported users exceeded."},
    {276, S, "ter:OperationProhibited", "ter:AnonymousNotAllowed", "User level anonymous is not allowed.", "User level anonymous is not allowed."},
    {277, S, "ter:OperationProhibited", "ter:UsernameTooShort", "Too short username", "The username is too short"},
    {278, S, "ter:InvalidArgVal", "ter:UsernameMissing", "Username not recognized", "Username NOT recognized."},
    {279, S, "ter:InvalidArgVal", "ter:FixedUser", "Removing fixed user", "Username may not be deleted"},
    {280, S, "ter:OperationProhibited", "ter:PasswordTooWeak", "Too weak password", "Too weak password."},
    {281, S, "ter:InvalidArgVal", "ter:InvalidHostname", "InvalidHostname", "The requested hostname cannot be accepted by the device."},
    {282, S, "ter:InvalidArgVal", "ter:NoVideoSource", "Video source token does not exist.", "The requested VideoSource indicated with VideoSourceToken does not exist."},
    {283, S, "ter:InvalidArgVal", "ter:ConfigModify", "The paramters could not be set", "The configuration parameters are not possible to set."},
    {284, R, "ter:ActionNotSupported", "ter:AudioOutputNotSupported", "No audio output capability", "Audio or Audio Outputs are not supported by the Device"},
    {285, S, "ter:InvalidArgVal", "ter:NoAudioOutput", "Audio output token does not exist.", "The requested AudioOutput indicated with AudioOutputToken does not exist."},
    {286, S, "ter:InvalidArgVal", "ter:NoSource", "Video source does not exist", "The requested VideoSource does not exist."},
    {287, R, "ter:ActionNotSupported", "ter:NoImagingForSource", "VideoSource does not support imaging settings", "The requested VideoSource does not support imaging settings."},
    {288, S, "ter:InvalidArgVal", "ter:SettingsInvalid", "Invalid configuration", "The requested settings are incorrect."},
    {289, S, "ter:InvalidArgVal", "ter:ProfileExists", "Profile token already exists", "A profile with the token ProfileToken already exists."},
    {290, R, "ter:Action", "ter:MaxNVTProfiles", "Maximum number reached", "The maximum number of supported profiles has been reached."},
    {291, S, "ter:InvalidArgVal", "ter:NoProfile", "Profile token does not exist", "The requested profile token ProfileToken does not exist."},
    {292, S, "ter:InvalidArgVal", "ter:NoConfig", "No such configuration", "No such configuration exist."},
    {293, R, "ter:Action", "ter:ConfigurationConflict", "Conflict when using new settings", "The new settings result in an inconsistent configuration."},
    {294, R, "ter:ActionNotSupported", "ter:AudioNotSupported", "No audio capability", "NVT does not support audio."},
    {295, R, "ter:ActionNotSupported", "ter:PTZNotSupported", "PTZ not supported", "PTZ is not supported."},
    {296, R, "ter:ActionNotSupported", "ter:AudioDecodingNotSupported", "No audio decoding capability", "Audio or Audio Decoding is not supported"},
    {297, S, "ter:Action", "ter:DeletionOfFixedProfile", "Fixed profile can not be deleted", "The fixed Profile cannot be deleted."},
    {298, S, "ter:InvalidArgVal", "ter:InvalidStreamSetup", "Invalid Stream setup", "Specification of StreamType or Transport part in StreamSetup is not supported."},
    {299, S, "ter:OperationProhibited", "ter:StreamConflict", "Stream conflict", "Specification of StreamType or Transport part in StreamSetup causes conflict with other streams."},
    {300, R, "ter:Action", "ter:IncompleteConfiguration", "Configuration not complete", "Entities required by this action are missing in the specified profile."},
    {301, S, "ter:InvalidArgVal", "ter:NoEntity", "No such PTZ node", "No such PTZNode on the device"},
    {302, S, "ter:InvalidArgVal", "ter:NoPTZProfile", "", "The requested profile token does not reference a PTZ configuration."},
    {303, S, "ter:InvalidArgVal", "ter:SpaceNotSupported", "No such space", "A space is referenced in an argument which is not supported by the PTZ Node."},
    {304, S, "ter:InvalidArgVal", "ter:InvalidTranslation", "Translation out of bounds", "The requested translation is out of bounds."},
    {305, S, "ter:InvalidArgVal", "ter:InvalidSpeed", "Reqested speed out of bounds", "The requested speed is out of bounds."},
    {306, R, "ter:Action", "ter:NoStatus", "No PTZ status available", "No PTZ status is available in the requested Media Profile."},
    {307, S, "ter:InvalidArgVal", "ter:PresetExist", "Token already exist", "The requested name already exist for another preset."},
    {308, S, "ter:InvalidArgVal", "ter:InvalidPresetName", "PresetName too long", "The PresetName is either too long or contains invalid characters."},
    {309, R, "ter:Action", "ter:MovingPTZ", "Preset cannot be set", "Preset cannot be set while PTZ unit is moving."},
    {310, R, "ter:Action", "ter:TooManyPresets", "Number of presets limit reached", "Maximum number of Presets reached."},
    {311, S, "ter:InvalidArgVal", "ter:NoToken", "Token does not exist.", "The requested preset token does not exist."},
    {312, R, "ter:Action", "ter:NoHomePosition", "No HomePosition", "No home position has been defined for this Profile."},
    {313, R, "ter:Action", "ter:CannotOverwriteHome", "Home position cannot be overwritten", "The home position is fixed and cannot be overwritten."},
    {314, S, "ter:WellFormed", nullptr, "Well-formed Error", "XML Well-formed violation occurred."},
    {315, S, "ter:TagMismatch", nullptr, "Tag Mismatch", "There was a tag name or namespace mismatch."},
    {316, S, "ter:Tag", nullptr, "No Tag", "XML element tag was missing."},
    {317, S, "ter:Namespace", nullptr, "Namespace Error", "SOAP Namespace error occurred."},
    {318, S, "ter:MissingAttr", nullptr, "Required Attribute not present", "There was a missing required attribute."},
    {319, S, "ter:ProhibAttr", nullptr, "Prohibited Attribute", "A prohibited attribute was present."},
    {320, S, "ter:InvalidArgs", nullptr, "Invalid Args", "An error due to any of the following: missing argument, too many arguments, arguments are of the wrong data type."},
    {321, S, "ter:InvalidArgVal", nullptr, "Argument Value", "Invalid The argument value is invalid."},
    {322, S, "ter:UnknownAction", nullptr, "Unknown Action", "An unknown action is specified."},
    {323, S, "ter:OperationProhibited", nullptr, "Operation not Permitted", "The requested operation is not permitted by the device."},
    {324, S, "ter:NotAuthorized", nullptr, "Sender not Authorized", "The action requested requires authorization and the sender is not authorized."},
    {325, R, "ter:ActionNotSupported", nullptr, "Optional Action Not Implemented", "The requested action is optional and is not implemented by the device."},
    {326, R, "ter:Action", nullptr, "Action Failed", "The requested SOAP action failed."},
    {327, R, "ter:CriticalError", nullptr, "Critical Error", "The device has encountered an error condition which it cannot recover by itself and needs reset or power cycle."},
    {328, S, "wsrfr:ResourceUnknownFault", nullptr, "Resource Unknown", "No such resource exists."},
    {329, S, "ter:OperationProhibited", "ter:ScopeOverwrite", "Scope parameter overwrites fixed device scope setting", "Scope is fixed and connet be overwritten."},
    {330, R, "ter:Action", "ter:TooManyScopes", "Too many scopes", "The requested scope list exceeds the supported number of scopes"},
    {331, S, "ter:OperationProhibited", "ter:FixedScope", "Remove fixed scopes", "Trying to Remove fixed scope parameter, command rejected"},
    {332, S, "ter:InvalidArgVal", "ter:NoScope", "Trying to Remove scope which does not exist", "Trying to Remove scope which does not exist"},
    {333, S, "ter:InvalidArgVal", "ter:ServiceNotSupported", "Not supported", "The supplied network service is not suppoerted."},
    {334, S, "ter:InvalidArgVal", "ter:InvalidInputToken", "Token is invalid", "The requested token is invalid."},
    {335, S, "wsrfr:UnacceptableTerminationTimeFault", nullptr, "UnacceptableTerminationTimeFault", "UnacceptableTerminationTimeFault"},
    {336, S, "ter:InvalidArgVal", "ter:NoRecording", "Find no recordings", "The recording does not exist."},
    {337, S, "ter:InvalidArgVal", "ter:InvalidToken", "The search token is invalid", "The search token does not exist."},
    {338, R, "ter:Action", "ter:ResourceProblem", "Device is unable to create a new search session", "The search session num reach the max."},
    {339, S, "ter:InvalidArgVal", "ter:InvalidKeepAliveTime", "KeepAliveTime is invalid", "KeepAliveTime is too long"},
    {340, S, "ter:InvalidArgVal", "ter:ConfigModify", "Action not support", "The configuration parameters are not possible to set"},
    {341, R, "ter:Action", "ter:MaxOSDs", "too many OSDs", "The maximum number of supported OSDs by the specific VideoSourceConfiguration has been reached"},
    {342, S, "ter:InvalidArgVal", "ter:NoProfile", "ProfileToken is invalid", "The requested profile token does not exist"},
    {343, S, "ter:InvalidArgVal", "ter:TooManyPresetTours", "Too many preset tours", "There is not enough space in the device to create the new preset tour to the profile"},
    {344, S, "ter:InvalidArgVal", "ter:NameNotExistent", "Analytics module name is invalid", "The analytics module with the requested name does not exist."},
    {345, S, "ter:InvalidArgVal", "ter:RuleNotExistent", "Analytics rule name is invalid", "The rule name or names does not exist."},
    {346, S, "ter:InvalidArgVal", "ter:RelayToken", "Unknown relay token reference", "No such relaytoken"},
    {347, S, "ter:InvalidArgVal", "ter:ModeError", "Monostable delay time not valid", "DelayTime is error"},
    {348, R, "ter:ActionNotSupported", "ter:ModeError", "Optional Action Not Implemented", "Only support monostable"},
    {349, S, "ter:InvalidArgVal", "ter:NoPTZConfiguration", "ConfigToken is invalid", "The requested profile does not reference a PTZ configuration"},
    {350, S, "ter:Action", "ter:MaxPrivacyMasks", "Too many PrivacyMasks", "The maximum number of supported PrivacyMasks by the specific VideoSourceConfiguration has been reached"},
    {351, R, "ter:Action", "ter:ResourceProblem", "Host channel number exceed", "The number of host channel is bigger than backup server"},
    {352, R, "ter:Action", "ter:ResourceProblem", "Host number exceed", "The maximum number of host has been reached"},
};
// 352 - 256 + 1 = 97. A row added or dropped stops the build until this number is changed too. It
// counts rows only; that each code is right and unique has to be checked by eye.
static_assert(sizeof(gstOnsFaultCodeTbl) / sizeof(gstOnsFaultCodeTbl[0]) == 97);

// Common exit for a failed allocation while a fault is being built. It frees nothing and leaves
// the context as it is; returning SOAP_FAULT lets callers pass its result straight on, so the
// operation still ends as failed.
int FailMem()
{
    ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to malloc memory");
    return SOAP_FAULT;
}

// Scans the table from the top. The pointer leads into the constant table and so stays valid for
// good; a code outside 256..352 gives null, which both callers test before use.
const ONS_FAULT_CODE_S *FindRow(uint32_t u32Code)
{
    for (const ONS_FAULT_CODE_S &stRow : gstOnsFaultCodeTbl)
        if (stRow.u32Code == u32Code)
            return &stRow;
    // Not an error in itself: results from other modules can reach this lookup, and the caller
    // decides what to do with a code that has no row.
    return nullptr;
}

} // namespace

// Gives the texts of a code to callers that need them without a SOAP fault being built. Code 257
// yields "ter:InvalidArgVal" and "Invalid token"; the second subcode is not handed out. Both
// output pointers must be non-null. The strings belong to the table.
bool ONS_FaultText(uint32_t u32Code, const char **ppszSub, const char **ppszReason)
{
    const ONS_FAULT_CODE_S *pstRow = FindRow(u32Code);
    // On an unknown code the outputs keep what the caller had in them, so they may be read only
    // after true.
    if (pstRow == nullptr)
        return false;
    *ppszSub = pstRow->pszSub1;
    *ppszReason = pstRow->pszReason;
    return true;
}

// Turns a service result into the value a gSOAP operation returns: 0 becomes SOAP_OK and
// everything else SOAP_FAULT, with a fault attached when the code has a row. The fault goes on
// gpstOnsCurSoap, so the operation must have set that to its own context before. Under SOAP 1.2,
// code 257 becomes Sender, then ter:InvalidArgVal, then ter:InvalidNetworkInterface, with the
// reason "Invalid token".
int ONS_ProcessResult(uint32_t u32Result)
{
    if (u32Result == 0)
        return SOAP_OK;
    // The platform has its own out-of-memory code; it is mapped to row 256 so that the client is
    // told ter:OutofMemory. Service functions can therefore return BP_E_NOMEM as it is.
    if (u32Result == BP_E_NOMEM)
        u32Result = 256;
    const ONS_FAULT_CODE_S *pstRow = FindRow(u32Result);
    struct soap *pstSoap = gpstOnsCurSoap;
    // Without a row there is no text to send, and without a context nothing to attach it to. The
    // result is still SOAP_FAULT, so an unknown code is never taken for success.
    if (pstRow == nullptr || pstSoap == nullptr)
        return SOAP_FAULT;
    // The fault is written out by gSOAP after this function has returned, so neither it nor its
    // parts may live on the stack.
    auto *pstFault = static_cast<struct SOAP_ENV__Fault *>(ONS_PUB_SoapMallocZero(sizeof(struct SOAP_ENV__Fault)));
    if (pstFault == nullptr)
        return FailMem();
    soap_default_SOAP_ENV__Fault(pstSoap, pstFault);
    // The fault is attached before it is filled. If a later allocation fails, the context keeps
    // what has been built up to that point.
    pstSoap->fault = pstFault;
    // Version 2 is SOAP 1.2, whose faults are made of Code, Reason and Detail structures. SOAP 1.1
    // uses the plain faultcode and faultstring members instead and needs neither allocation.
    if (pstSoap->version == 2) {
        pstFault->SOAP_ENV__Code =
            static_cast<struct SOAP_ENV__Code *>(ONS_PUB_SoapMallocZero(sizeof(struct SOAP_ENV__Code)));
        pstFault->SOAP_ENV__Reason =
            static_cast<struct SOAP_ENV__Reason *>(ONS_PUB_SoapMallocZero(sizeof(struct SOAP_ENV__Reason)));
    }
    // The SOAP 1.2 names for who failed. SOAP 1.1 calls the same two parties Server and Client, so
    // that branch picks its own strings from the same flag.
    const char *pszCode = pstRow->bReceiver ? "SOAP-ENV:Receiver" : "SOAP-ENV:Sender";
    if (pstSoap->version == 2) {
        // Both come from the allocations above and are tested together here, before the first of
        // them is dereferenced.
        if (pstFault->SOAP_ENV__Code == nullptr || pstFault->SOAP_ENV__Reason == nullptr)
            return FailMem();
        // The gSOAP members are plain char pointers, hence the casts here and below. What they
        // point at is a constant and may only be read.
        pstFault->SOAP_ENV__Code->SOAP_ENV__Value = const_cast<char *>(pszCode);
        pstFault->SOAP_ENV__Code->SOAP_ENV__Subcode = nullptr;
        // Each level sits in the Subcode of the one above, so a client can stop at the level it
        // understands. Row 261 gives ter:InvalidArgVal with ter:InvalidIPv4Address inside it; row
        // 326 ends after ter:Action.
        if (pstRow->pszSub1 != nullptr) {
            auto *pstSub = static_cast<struct SOAP_ENV__Code *>(ONS_PUB_SoapMallocZero(sizeof(struct SOAP_ENV__Code)));
            if (pstSub == nullptr)
                return FailMem();
            pstSub->SOAP_ENV__Value = const_cast<char *>(pstRow->pszSub1);
            pstFault->SOAP_ENV__Code->SOAP_ENV__Subcode = pstSub;
            if (pstRow->pszSub2 != nullptr) {
                auto *pstSub2 =
                    static_cast<struct SOAP_ENV__Code *>(ONS_PUB_SoapMallocZero(sizeof(struct SOAP_ENV__Code)));
                // The first subcode is already linked at this point, so giving up here leaves a
                // fault with the broad class only.
                if (pstSub2 == nullptr)
                    return FailMem();
                pstSub2->SOAP_ENV__Value = const_cast<char *>(pstRow->pszSub2);
                pstSub->SOAP_ENV__Subcode = pstSub2;
            }
        }
        pstFault->SOAP_ENV__Reason->SOAP_ENV__Text = const_cast<char *>(pstRow->pszReason);
        auto *pstDetail = static_cast<struct SOAP_ENV__Detail *>(ONS_PUB_SoapMallocZero(sizeof(struct SOAP_ENV__Detail)));
        if (pstDetail == nullptr)
            return FailMem();
        // The wrapping element takes 37 characters, which leaves 474 for the detail text and one
        // byte for the terminator. The table's texts are far shorter; a longer one would be cut
        // and lose the closing tag.
        char szXml[512];
        // gSOAP sends __any as literal XML, so the element is written by hand and the text goes in
        // unescaped. A detail text in the table must therefore contain no < or &.
        snprintf(szXml, sizeof(szXml), "<fault xsi:type=\"xsd:string\">%s</fault>", pstRow->pszDetail);
        // szXml ends with this function while the fault is sent later, so the detail needs a copy
        // of its own.
        pstDetail->__any = ONS_PUB_SoapStrdup(szXml);
        if (pstDetail->__any == nullptr)
            return FailMem();
        // SOAP 1.2 and 1.1 keep their details in different members. Each branch fills its own and
        // clears the other, so that one detail element is sent.
        pstFault->SOAP_ENV__Detail = pstDetail;
        pstFault->detail = nullptr;
        return SOAP_FAULT;
    }
    /* SOAP 1.1: the code says who failed, the string why. */
    pstFault->faultcode = const_cast<char *>(pstRow->bReceiver ? "SOAP-ENV:Server" : "SOAP-ENV:Client");
    // The subcodes have no place in this form. Rows 261 and 262 share the reason "Invalid
    // address", so a SOAP 1.1 client can tell them apart only by the detail text.
    pstFault->faultstring = const_cast<char *>(pstRow->pszReason);
    auto *pstDetail = static_cast<struct SOAP_ENV__Detail *>(ONS_PUB_SoapMallocZero(sizeof(struct SOAP_ENV__Detail)));
    if (pstDetail == nullptr)
        return FailMem();
    // The type tag tells gSOAP what the untyped fault pointer leads to. With SOAP_TYPE_string the
    // serializer writes the element itself, so no hand-made XML is needed, and the table's literal
    // can be used without a copy. Tag and pointer must be changed together.
    pstDetail->__type = SOAP_TYPE_string;
    pstDetail->fault = const_cast<char *>(pstRow->pszDetail);
    pstFault->detail = pstDetail;
    pstFault->SOAP_ENV__Detail = nullptr;
    return SOAP_FAULT;
}

// The answer for operations the device does not implement: row 325, ter:ActionNotSupported,
// whatever the request holds. The context is stored first because ONS_ProcessResult takes it from
// gpstOnsCurSoap and not from a parameter. No user is checked here.
extern "C" int ONS_PUB_NotOffered(struct soap *pstSoap)
{
    gpstOnsCurSoap = pstSoap;
    // gSOAP uses the same header for request and reply, so the client's security header is taken
    // out before the fault is sent; otherwise it would go back with the answer.
    soap_wsse_delete_Security(pstSoap);
    return ONS_ProcessResult(325);
}
