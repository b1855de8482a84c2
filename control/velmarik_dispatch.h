// The dispatch interface _DVelmarik as a table: per method its name, DISPID, parameters, result
// type and the handler that runs it on the control, for every host's dispatcher to serve from.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "control/velmarik_ctrl.h"
#include "control/velmarik_events.h"

namespace velmarik {

// The platform's own DISPID for a control's about box.
inline constexpr DISPID_T DISPID_ABOUT_BOX = -552;

// Automation types of parameters and results. BstrRef is the caller's string variable, passed by
// reference: its handler may replace it.
enum class DispType { Void, I2, I4, Bstr, BstrRef };

// One argument as a handler sees it, in the alternative of its parameter's type: std::int16_t for
// I2, std::int32_t for I4, std::string (8-bit, in the system code page) for Bstr and BstrRef.
using DispatchArg = std::variant<std::int16_t, std::int32_t, std::string>;
// std::monostate for a method without a result.
using DispatchResult = std::variant<std::monostate, std::int16_t, std::int32_t>;

struct DispatchParam {
    const char* pszName;
    DispType type;
    // A text that must reach the control exactly as the host wrote it, or not at all: a host
    // whose 8-bit texts cannot hold it gets the method's failure result. Set where a text that
    // stood in for it would touch something else (another file, other bytes stored in the
    // adapter); every other text converts as the framework converts it, best fit included.
    bool bExactText = false;
};

// args holds exactly the method's parameters in declaration order, already of their types.
using MethodHandler = DispatchResult (*)(CVelmarikCtrl& ctrl, std::span<DispatchArg> args);

struct MethodInfo {
    DISPID_T dispid;
    const char* pszName;
    std::array<DispatchParam, 3> params;
    std::size_t nParams;
    DispType result;
    // nullptr for a method that the host's framework serves itself (the about box).
    MethodHandler pfnHandler;
};

namespace dispatch_detail {

// The automation type of each C++ type that a method of the control takes or gives.
template <typename T>
constexpr DispType TypeOf() {
    if constexpr (std::is_same_v<T, void>) {
        return DispType::Void;
    } else if constexpr (std::is_same_v<T, std::int16_t>) {
        return DispType::I2;
    } else if constexpr (std::is_same_v<T, std::int32_t>) {
        return DispType::I4;
    } else if constexpr (std::is_same_v<T, std::string_view>) {
        return DispType::Bstr;
    } else {
        static_assert(std::is_same_v<T, std::string&>, "no automation type for this parameter");
        return DispType::BstrRef;
    }
}

template <typename T>
decltype(auto) ArgAs(DispatchArg& arg) {
    if constexpr (std::is_same_v<T, std::string_view> || std::is_same_v<T, std::string&>) {
        return std::get<std::string>(arg);
    } else {
        return std::get<T>(arg);
    }
}

template <typename>
struct MethodTraits;
template <typename R, typename... P>
struct MethodTraits<R (CVelmarikCtrl::*)(P...)> {
    using Result = R;
    static constexpr std::size_t PARAM_COUNT = sizeof...(P);
    static constexpr std::array<DispType, sizeof...(P)> PARAM_TYPES = {TypeOf<P>()...};

    template <auto pfnMethod, std::size_t... I>
    static DispatchResult Call(CVelmarikCtrl& ctrl, std::span<DispatchArg> args,
                               std::index_sequence<I...>) {
        if constexpr (std::is_void_v<R>) {
            (ctrl.*pfnMethod)(ArgAs<P>(args[I])...);
            return {};
        } else {
            return (ctrl.*pfnMethod)(ArgAs<P>(args[I])...);
        }
    }
};

template <auto pfnMethod>
DispatchResult Call(CVelmarikCtrl& ctrl, std::span<DispatchArg> args) {
    using Traits = MethodTraits<decltype(pfnMethod)>;
    return Traits::template Call<pfnMethod>(ctrl, args,
                                            std::make_index_sequence<Traits::PARAM_COUNT>());
}

// A row whose parameter and result types are those of the control's method, so that the table
// and the methods cannot disagree; one name per parameter.
template <auto pfnMethod, std::size_t N>
constexpr MethodInfo Method(DISPID_T dispid, const char* pszName,
                            const char* const (&paramNames)[N]) {
    using Traits = MethodTraits<decltype(pfnMethod)>;
    static_assert(N == Traits::PARAM_COUNT, "one name for each parameter of the method");
    MethodInfo info{dispid, pszName, {}, N, TypeOf<typename Traits::Result>(), &Call<pfnMethod>};
    for (std::size_t i = 0; i < N; ++i) {
        info.params[i] = {paramNames[i], Traits::PARAM_TYPES[i]};
    }
    return info;
}

// The row with its parameter nParam marked as a text that must arrive exactly.
constexpr MethodInfo ExactText(MethodInfo info, std::size_t nParam) {
    info.params[nParam].bExactText = true;
    return info;
}

template <auto pfnMethod>
constexpr MethodInfo Method(DISPID_T dispid, const char* pszName) {
    using Traits = MethodTraits<decltype(pfnMethod)>;
    static_assert(Traits::PARAM_COUNT == 0, "one name for each parameter of the method");
    return {dispid, pszName, {}, 0, TypeOf<typename Traits::Result>(), &Call<pfnMethod>};
}

}  // namespace dispatch_detail

// In DISPID order, as the type library lists them.
inline constexpr std::array<MethodInfo, 22> VELMARIK_METHODS = [] {
    using dispatch_detail::ExactText;
    using dispatch_detail::Method;
    using C = CVelmarikCtrl;
    constexpr const char* LINE = "lAudioDeviceID";
    return std::array<MethodInfo, 22>{{
        Method<&C::Dial>(1, "Dial", {LINE, "OutNum"}),
        Method<&C::OnHand>(2, "OnHand", {LINE}),
        Method<&C::GetPhoneState>(3, "GetPhoneState", {LINE}),
        Method<&C::Init>(4, "Init"),
        Method<&C::Flash>(5, "Flash", {LINE, "nFlashTime"}),
        Method<&C::StopRecord>(6, "StopRecord", {LINE}),
        Method<&C::OffHand>(7, "OffHand", {LINE}),
        Method<&C::RingSet>(8, "RingSet", {LINE, "nRing"}),
        Method<&C::SetVOIPIO>(9, "SetVOIPIO", {LINE, "nStatus"}),
        Method<&C::SetTalkRecIO>(10, "SetTalkRecIO", {LINE, "nStatus"}),
        Method<&C::SetLiuyanRecIO>(11, "SetLiuyanRecIO", {LINE, "nStatus"}),
        // The adapter stores the bytes it is given.
        ExactText(Method<&C::SetSerialNo>(12, "SetSerialNo", {LINE, "number"}), 1),
        Method<&C::GetSerialNo>(13, "GetSerialNo", {LINE, "lpnumber"}),
        Method<&C::Mute>(14, "Mute", {LINE, "bOn"}),
        Method<&C::Hold>(15, "Hold", {LINE, "bOn"}),
        Method<&C::SetDialTone>(16, "SetDialTone", {LINE, "bOn"}),
        Method<&C::SetAutoAnswer>(17, "SetAutoAnswer", {LINE, "bOn"}),
        Method<&C::SetFlashTime>(18, "SetFlashTime", {LINE, "nFlashTime"}),
        Method<&C::SetOutcode>(19, "SetOutcode", {LINE, "outcode"}),
        // A name that stood in for the host's could be another file that exists.
        ExactText(
            Method<&C::StartRecordFile>(20, "StartRecordFile", {LINE, "strFileName", "nType"}), 1),
        Method<&C::ZhuanBo>(21, "ZhuanBo", {LINE, "nZhuanboTime"}),
        MethodInfo{DISPID_ABOUT_BOX, "AboutBox", {}, 0, DispType::Void, nullptr},
    }};
}();

// nullptr for a DISPID that is not a method.
constexpr const MethodInfo* FindMethod(DISPID_T dispid) {
    for (const MethodInfo& info : VELMARIK_METHODS) {
        if (info.dispid == dispid) {
            return &info;
        }
    }
    return nullptr;
}

}  // namespace velmarik
