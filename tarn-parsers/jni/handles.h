// Runtime objects cross the boundary as addresses in Java longs; 0 is none.
#pragma once

#include <jni.h>

#include <cstdint>

namespace tarn::jni {

template <typename T>
T* FromHandle(jlong handle) {
  return reinterpret_cast<T*>(static_cast<std::uintptr_t>(handle));
}

template <typename T>
jlong ToHandle(T* pointer) {
  return static_cast<jlong>(reinterpret_cast<std::uintptr_t>(pointer));
}

}  // namespace tarn::jni
