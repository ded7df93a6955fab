// Where the camera's token keeps its objects, and the labels the provisioning flow uses.
#pragma once

// One fixed folder on the board (never the working directory): files mode 0600.
inline constexpr const char* ROKAN_PKCS11_TOKEN_DIR = "/misc/pkcs11";

inline constexpr const char* pkcs11configLABEL_CLAIM_CERTIFICATE = "Claim Cert";
inline constexpr const char* pkcs11configLABEL_CLAIM_PRIVATE_KEY = "Claim Key";
inline constexpr const char* pkcs11configLABEL_DEVICE_CERTIFICATE_FOR_TLS = "Device Cert";
inline constexpr const char* pkcs11configLABEL_DEVICE_PRIVATE_KEY_FOR_TLS = "Device Priv TLS Key";

inline constexpr const char* pkcs11palFILE_NAME_CLAIM_CERTIFICATE = "corePKCS11_Claim_Certificate.dat";
inline constexpr const char* pkcs11palFILE_NAME_CLAIM_KEY = "corePKCS11_Claim_Key.dat";
inline constexpr const char* pkcs11palFILE_NAME_CLIENT_CERTIFICATE = "corePKCS11_Certificate.dat";
inline constexpr const char* pkcs11palFILE_NAME_KEY = "corePKCS11_Key.dat";
