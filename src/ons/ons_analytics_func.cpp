/*
 * Analytics engine operations the recorder answers itself: creating and
 * deleting modules is not offered, but only a user with the configuration
 * right learns so.
 */
#include "src/frame/user_func.h"
#include "src/ons/ons.h"

extern "C" {

int __tan_ae__CreateAnalyticsModules(struct soap *pstSoap, struct _tan__CreateAnalyticsModules *,
                                     struct _tan__CreateAnalyticsModulesResponse *)
{
    gpstOnsCurSoap = pstSoap;
    if (ONS_PUB_VerifyByChl(USER_AUTH_CONFIG, 0) != SOAP_OK)
        return SOAP_FAULT;
    return ONS_ProcessResult(325);
}

int __tan_ae__DeleteAnalyticsModules(struct soap *pstSoap, struct _tan__DeleteAnalyticsModules *,
                                     struct _tan__DeleteAnalyticsModulesResponse *)
{
    gpstOnsCurSoap = pstSoap;
    if (ONS_PUB_VerifyByChl(USER_AUTH_CONFIG, 0) != SOAP_OK)
        return SOAP_FAULT;
    return ONS_ProcessResult(325);
}

} // extern "C"
