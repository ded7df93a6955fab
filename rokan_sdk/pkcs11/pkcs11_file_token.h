// The camera's own PKCS #11 token: four objects (two certificates, two private keys), each
// one file in the token folder, private keys never leaving the token. Callers use it only
// through the standard function list, so another token (SoftHSM2) can take its place.
//
// Supported: C_Initialize/C_Finalize, C_GetSlotList, C_OpenSession/C_CloseSession, C_Login
// (no PIN needed), C_CreateObject (X.509 certificate by value; RSA-2048 private key by its
// components; EC P-256 private key by parameters and value), C_DestroyObject,
// C_FindObjectsInit/C_FindObjects/C_FindObjectsFinal on label and class,
// C_GetAttributeValue (private values are sensitive), C_SignInit/C_Sign with CKM_RSA_PKCS
// and CKM_ECDSA (signature r||s).
#pragma once

#include "rokan_pkcs11.h"

namespace rokan::pkcs11 {
// The token's function list (what C_GetFunctionList of a module returns).
CK_FUNCTION_LIST_PTR file_token_functions();
}  // namespace rokan::pkcs11
