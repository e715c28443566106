#pragma once
// The two builds of the plug-in, "512" and "2120". They share the library
// name, the settings key, the protocol, the messages, the open-dialog filter
// and the windows, and differ only here and in the check bytes of the
// parameter block.
enum class TBuildVariant { V512, V2120 };

constexpr const char* McuName(TBuildVariant variant) {
  return variant == TBuildVariant::V512 ? "RTD2120 IIC Isp V03 - 512"
                                        : "RTD2120 IIC Isp V03 - R2120";
}

constexpr const char* BootLoaderFileName(TBuildVariant variant) {
  return variant == TBuildVariant::V512 ? "Quillet_512_RV1.bot" : "Quillet_2120_RV1.bot";
}

constexpr const char* AboutCaption(TBuildVariant variant) {
  return variant == TBuildVariant::V512 ? "RTD2120 Isp Board - 512 Ver2.5"
                                        : "RTD2120 Isp Board - 2120 Ver2.5";
}

// The build this library is: QUILLET_BUILD_VARIANT is 512 or 2120.
#if defined(QUILLET_BUILD_VARIANT)
#if QUILLET_BUILD_VARIANT == 2120
inline constexpr TBuildVariant BuildVariant = TBuildVariant::V2120;
#elif QUILLET_BUILD_VARIANT == 512
inline constexpr TBuildVariant BuildVariant = TBuildVariant::V512;
#else
#error "QUILLET_BUILD_VARIANT must be 512 or 2120"
#endif
#endif
