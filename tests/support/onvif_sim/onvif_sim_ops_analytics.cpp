/*
 * The stand-in's analytics service: a camera with a cell-motion and a
 * tamper engine and the maker's five smart detections (item names as the
 * maker's cameras send them). Every list the client writes back is logged
 * item by item ("LIST op config|type|S|name=value", "...|E|name=xml") so a
 * test compares it with the list it was sent.
 */
#include <string>

#include <stdsoap2.h>
#include "tests/support/onvif_sim/onvif_sim.h"

extern "C" {
#include "soapH.h"
}

namespace {

// Starts with a space so that it can follow an element name directly, as in
// "<tan:GetRulesResponse" + kTanNs + ">". Declared once on the response root, the tan prefix then
// holds for the tan:Rule and tan:AnalyticsModule elements nested inside.
const char *const kTanNs = " xmlns:tan=\"http://www.onvif.org/ver20/analytics/wsdl\"";

// Name and value go into the attributes as given, without escaping, so a caller must pass text
// that is already valid inside double quotes.
std::string Simple(const char *pszName, const char *pszValue)
{
    return std::string("<tt:SimpleItem Name=\"") + pszName + "\" Value=\"" + pszValue + "\"/>";
}

// strXml becomes child markup, not text, so it must be a complete, well-formed element such as the
// result of Polygon or Line.
std::string Element(const char *pszName, const std::string &strXml)
{
    return std::string("<tt:ElementItem Name=\"") + pszName + "\">" + strXml + "</tt:ElementItem>";
}

// Takes finished tt:Point elements, not coordinates. The number of points is up to the caller: the
// tamper field passes four, the MarkArea of FaceDetect1 two.
std::string Polygon(const char *pszPoints)
{
    return std::string("<tt:PolygonConfiguration><tt:Polygon>") + pszPoints + "</tt:Polygon></tt:PolygonConfiguration>";
}

// Corners run (0.1,0.1), (0.1,0.9), (0.9,0.9), (0.9,0.1); the first is not repeated at the end.
// Several modules and rules share this constant, so a change here shows up in all of them.
const char *const kSquare = "<tt:Point x=\"0.1\" y=\"0.1\"/><tt:Point x=\"0.1\" y=\"0.9\"/>"
                            "<tt:Point x=\"0.9\" y=\"0.9\"/><tt:Point x=\"0.9\" y=\"0.1\"/>";

// Coordinates are strings so that the answer carries exactly the digits written here, with no
// float formatting in between.
std::string Line(const char *pszX1, const char *pszY1, const char *pszX2, const char *pszY2)
{
    return std::string("<tt:Polyline><tt:Point x=\"") + pszX1 + "\" y=\"" + pszY1 + "\"/><tt:Point x=\"" + pszX2 +
           "\" y=\"" + pszY2 + "\"/></tt:Polyline>";
}

// pszWrap is used for the opening and the closing tag, so it must be a bare qualified name without
// attributes. Config("tan:Rule", "LineDetect1", "tt:LineDetect", items) gives <tan:Rule
// Name="LineDetect1" Type="tt:LineDetect"> with the items inside tt:Parameters.
std::string Config(const char *pszWrap, const char *pszName, const char *pszType, const std::string &strItems)
{
    return std::string("<") + pszWrap + " Name=\"" + pszName + "\" Type=\"" + pszType + "\"><tt:Parameters>" + strItems +
           "</tt:Parameters></" + pszWrap + ">";
}

std::string Modules()
{
    const char *w = "tan:AnalyticsModule";
    // The cell layout's scale and translation fit its grid to the range -1 to 1: 22 columns *
    // 0.090909 and 18 rows * 0.111111 both come to about 2, starting from -1.0. Change the grid
    // size and the scale together. The tamper engine's field is given in 704 by 576 units with its
    // own transformation, while the modules below it use the 0.1 to 0.9 fractions of kSquare.
    return Config(w, "MyCellMotionEngine", "tt:CellMotionEngine",
                  Simple("Sensitivity", "60") +
                      Element("Layout", "<tt:CellLayout Columns=\"22\" Rows=\"18\"><tt:Transformation>"
                                        "<tt:Translate x=\"-1.0\" y=\"-1.0\"/><tt:Scale x=\"0.090909\" "
                                        "y=\"0.111111\"/></tt:Transformation></tt:CellLayout>")) +
           Config(w, "MyTamperEngine", "tt:TamperEngine",
                  Simple("Sensitivity", "50") + Element("Field", Polygon(
                                                                     "<tt:Point x=\"0\" y=\"0\"/><tt:Point x=\"0\" "
                                                                     "y=\"576\"/><tt:Point x=\"704\" y=\"576\"/>"
                                                                     "<tt:Point x=\"704\" y=\"0\"/>")) +
                      Element("Transformation", "<tt:Transformation><tt:Translate x=\"-1.5\" y=\"2.7\"/>"
                                                "<tt:Scale x=\"0.002\" y=\"0.003\"/></tt:Transformation>")) +
           Config(w, "LineDetect", "tt:LineDetect", Simple("Enable", "true") + Element("Field", Polygon(kSquare))) +
           Config(w, "FieldDetect", "tt:FieldDetect", Simple("Enable", "false") + Element("Field", Polygon(kSquare))) +
           Config(w, "FaceDetect", "tt:FaceDetect",
                  Simple("Enable", "true") + Simple("DynamicModeEnable", "false") + Element("Field", Polygon(kSquare))) +
           Config(w, "CountAggregation", "tt:CountAggregation",
                  Simple("Enable", "true") + Simple("Reset", "false") + Simple("TimeReset", "true") +
                      Element("Field", Polygon(kSquare))) +
           Config(w, "Audio", "tt:Audio",
                  Simple("Enable", "true") + Simple("DetectMode", "Mutation") + Simple("DiffValue", "30") +
                      Simple("Threshold", "200"));
}

std::string Rules()
{
    const char *w = "tan:Rule";
    // LineDetect1 and LineDetect2 share one type and differ by name, so a client has to tell rules
    // apart by name, and the second has negative coordinates. MyTamperDetector has an element item
    // but no simple item. Durations come in several spellings: PT1M5S is 65 seconds, PT1H is 3600
    // and PT24H0M0S is 86400.
    return Config(w, "MyMotionDetector", "tt:CellMotionDetector",
                  Simple("MinCount", "5") + Simple("AlarmOnDelay", "5500") + Simple("AlarmOffDelay", "1000") +
                      Simple("ActiveCells", "zwA=")) +
           Config(w, "MyTamperDetector", "tt:TamperDetector", Element("Field", Polygon(kSquare))) +
           Config(w, "LineDetect1", "tt:LineDetect",
                  Simple("Sensitivity", "50") + Simple("LineEnable", "true") + Simple("TriggerDirec", "0") +
                      Element("Segments", Line("0.1", "0.2", "0.3", "0.4"))) +
           Config(w, "FieldDetect1", "tt:FieldDetect",
                  Simple("Sensitivity", "40") + Simple("FieldEnable", "true") + Simple("Threshold", "PT1M5S") +
                      Simple("Percent", "30") + Element("Field", Polygon(kSquare))) +
           Config(w, "LineDetect2", "tt:LineDetect",
                  Simple("Sensitivity", "70") + Simple("LineEnable", "false") + Simple("TriggerDirec", "2") +
                      Element("Segments", Line("-0.5", "0.5", "0.5", "-0.5"))) +
           Config(w, "FaceDetect1", "tt:FaceDetect",
                  Simple("Sensitivity", "3") + Element("DetectArea", Polygon(kSquare)) +
                      Element("MarkArea", Polygon("<tt:Point x=\"0.2\" y=\"0.2\"/><tt:Point x=\"0.4\" y=\"0.4\"/>"))) +
           Config(w, "CountAggregation1", "tt:CountAggregation",
                  Simple("Sensitivity", "5") + Simple("TriggerDirec", "1") + Simple("ReportTimeInterVal", "PT1H") +
                      Simple("ResetTimeInterVal", "PT24H0M0S") + Simple("ShoulderEnable", "false") +
                      Element("DetectLine", Line("0", "0.5", "1", "0.5")) +
                      Element("ShoulderLine", Line("0", "0.2", "1", "0.2")));
}

// Lists names with empty Parameters, so a client learns which types exist but not their items. The
// names carry no "tt:" prefix, unlike the Type values that Config writes.
std::string Descriptions(const char *pszWrap, std::initializer_list<const char *> lst)
{
    std::string str;
    for (const char *psz : lst)
        str += std::string("<tt:") + pszWrap + " Name=\"" + psz + "\"><tt:Parameters/></tt:" + pszWrap + ">";
    return str;
}

// strOp is the label given to SIM_Handle and must match exactly. The lists are built anew from
// constants on each call, so what a client wrote earlier does not show up in these answers.
std::string AnalyticsDefaults(const std::string &strOp)
{
    if (strOp == "GetAnalyticsModules")
        return std::string("<tan:GetAnalyticsModulesResponse") + kTanNs + ">" + Modules() +
               "</tan:GetAnalyticsModulesResponse>";
    if (strOp == "GetRules")
        return std::string("<tan:GetRulesResponse") + kTanNs + ">" + Rules() + "</tan:GetRulesResponse>";
    if (strOp == "GetSupportedAnalyticsModules")
        return std::string("<tan:GetSupportedAnalyticsModulesResponse") + kTanNs +
               "><tan:SupportedAnalyticsModules>" +
               Descriptions("AnalyticsModuleDescription", {"CellMotionEngine", "TamperEngine", "Audio", "LineDetect",
                                                           "FieldDetect", "FaceDetect", "CountAggregation"}) +
               "</tan:SupportedAnalyticsModules></tan:GetSupportedAnalyticsModulesResponse>";
    if (strOp == "GetSupportedRules")
        return std::string("<tan:GetSupportedRulesResponse") + kTanNs + "><tan:SupportedRules>" +
               Descriptions("RuleDescription", {"CellMotionDetector", "TamperDetector", "LineDetect", "FieldDetect",
                                                "FaceDetect", "CountAggregation"}) +
               "</tan:SupportedRules></tan:GetSupportedRulesResponse>";
    // The write operations answer with an empty element named after the operation: "ModifyRules"
    // gives <tan:ModifyRulesResponse .../>. A new operation of this kind needs its name here as
    // well as a handler below.
    for (const char *psz : {"ModifyAnalyticsModules", "CreateRules", "ModifyRules", "DeleteRules"})
        if (strOp == psz)
            return std::string("<tan:") + psz + "Response" + kTanNs + "/>";
    return "";
}

// Exists for its constructor, which registers AnalyticsDefaults during start-up, before requests
// are served.
const SIM_DEFAULTS_REG g_stDefaults(AnalyticsDefaults);

// gSOAP leaves a pointer null for an absent attribute or element, and building a std::string from
// null is undefined, so the log shows "(null)" instead.
const char *Text(const char *psz) { return psz ? psz : "(null)"; }

/* The list as received, one line per item. */
void LogList(const char *pszOp, const char *pszToken, int s32Num, const struct tt__Config *pstList)
{
    // The head line is written even for an empty list, so a test can tell "count=0" from a request
    // that did not arrive.
    std::string str = std::string("LIST ") + pszOp + " token=" + Text(pszToken) + " count=" + std::to_string(s32Num);
    for (int i = 0; i < s32Num; i++) {
        const struct tt__Config &c = pstList[i];
        std::string strHead = std::string("\nLIST ") + pszOp + " " + Text(c.Name) + "|" + Text(c.Type) + "|";
        // The "P" line comes before the Parameters check, so an entry without parameters or items
        // still leaves a trace. For a LineDetect1 rule the lines are "LIST ModifyRules
        // LineDetect1|tt:LineDetect|P", then "...|S|Sensitivity=50" and so on, then
        // "...|E|Segments=<tt:Polyline>...".
        str += strHead + "P";
        if (!c.Parameters)
            continue;
        // Simple items are logged first and element items after them, each group in the order
        // received.
        for (int k = 0; k < c.Parameters->__sizeSimpleItem; k++)
            str += strHead + "S|" + Text(c.Parameters->SimpleItem[k].Name) + "=" +
                   Text(c.Parameters->SimpleItem[k].Value);
        for (int k = 0; k < c.Parameters->__sizeElementItem; k++)
            str += strHead + "E|" + Text(c.Parameters->ElementItem[k].Name) + "=" +
                   Text(c.Parameters->ElementItem[k].__any);
    }
    // Logged in one call so that the list stays a single block. Line breaks stand before the item
    // lines, so the block has none at its end.
    SIM_Log(str);
}

} // namespace

// These handlers must stay outside the unnamed namespace: gSOAP's generated dispatcher links to
// them by name, and inside it they would have internal linkage. The macro ignores the parsed
// request, so DeleteRules leaves no LIST lines.
SIM_OP(tan, GetSupportedAnalyticsModules)
SIM_OP(tan, GetAnalyticsModules)
SIM_OP(tan, GetSupportedRules)
SIM_OP(tan, GetRules)
SIM_OP(tan, DeleteRules)

extern "C" int __tan__ModifyAnalyticsModules(struct soap *pstSoap, struct _tan__ModifyAnalyticsModules *pstReq,
                                             struct _tan__ModifyAnalyticsModulesResponse *)
{
    // Logging comes before SIM_Handle, so the list is recorded even when a scenario rule or the
    // credential check turns the request down.
    LogList("ModifyAnalyticsModules", pstReq->ConfigurationToken, pstReq->__sizeAnalyticsModule, pstReq->AnalyticsModule);
    return SIM_Handle(pstSoap, "ModifyAnalyticsModules");
}

extern "C" int __tan__ModifyRules(struct soap *pstSoap, struct _tan__ModifyRules *pstReq, struct _tan__ModifyRulesResponse *)
{
    LogList("ModifyRules", pstReq->ConfigurationToken, pstReq->__sizeRule, pstReq->Rule);
    return SIM_Handle(pstSoap, "ModifyRules");
}

extern "C" int __tan__CreateRules(struct soap *pstSoap, struct _tan__CreateRules *pstReq, struct _tan__CreateRulesResponse *)
{
    LogList("CreateRules", pstReq->ConfigurationToken, pstReq->__sizeRule, pstReq->Rule);
    return SIM_Handle(pstSoap, "CreateRules");
}
