// The NativeAllocationTracker natives, called directly: they use neither
// the environment nor the class, so the tests pass null for both.
#pragma once

#include <jni.h>

extern "C" {
jlong Java_com_quorvane_treesitter_jni_NativeAllocationTracker_startNativeTracking(JNIEnv*, jclass);
jlong Java_com_quorvane_treesitter_jni_NativeAllocationTracker_stopNativeTracking(JNIEnv*, jclass);
}

namespace tarn::jni {

inline jlong Start() {
  return Java_com_quorvane_treesitter_jni_NativeAllocationTracker_startNativeTracking(nullptr, nullptr);
}
inline jlong Stop() {
  return Java_com_quorvane_treesitter_jni_NativeAllocationTracker_stopNativeTracking(nullptr, nullptr);
}

}  // namespace tarn::jni
