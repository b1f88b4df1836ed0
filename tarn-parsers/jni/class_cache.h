// The Java classes, field IDs and constructor that every native uses, looked
// up once by JNI_OnLoad, and the conversions between the runtime's values
// and their Java mirrors. Nothing here raises or leaves a Java exception: a
// JNI call that fails is cleared and reported as null or false.
#pragma once

#include <jni.h>
#include <tree_sitter/api.h>

#include <cstdint>

namespace tarn::jni {

// Both the version asked of the VM and the answer of JNI_OnLoad.
inline constexpr jint JNI_VERSION = 0x000A0000;

extern jclass _nodeClass;
extern jclass _treeCursorNodeClass;
extern jclass _TSPointClass;
extern jclass _TSRangeClass;
extern jclass _nodeInfoClass;

extern jfieldID _nodeContext0Field;
extern jfieldID _nodeContext1Field;
extern jfieldID _nodeContext2Field;
extern jfieldID _nodeContext3Field;
extern jfieldID _nodeIdField;
extern jfieldID _nodeTreeField;

extern jfieldID _treeCursorNodeTypeField;
extern jfieldID _treeCursorNodeNameField;
extern jfieldID _treeCursorNodeStartByteField;
extern jfieldID _treeCursorNodeEndByteField;

extern jmethodID _TSPointNew;
extern jfieldID _TSPoint_row_Field;
extern jfieldID _TSPoint_column_Field;

extern jfieldID _TSRange_start_point_Field;
extern jfieldID _TSRange_end_point_Field;
extern jfieldID _TSRange_start_byte_Field;
extern jfieldID _TSRange_end_byte_Field;

extern jfieldID _nodeInfoTypeField;
extern jfieldID _nodeInfoStartByteField;
extern jfieldID _nodeInfoEndByteField;
extern jfieldID _nodeInfoStartRowField;
extern jfieldID _nodeInfoStartColumnField;
extern jfieldID _nodeInfoEndRowField;
extern jfieldID _nodeInfoEndColumnField;
extern jfieldID _nodeInfoFlagsField;

// Clears a pending Java exception; true when there was one. Every native
// calls it after each JNI call that can throw, so none returns with one.
bool ClearPendingException(JNIEnv* env);

// A new local TSNode mirror of `node`, or null when the VM cannot allocate it.
jobject _marshalNode(JNIEnv* env, TSNode node);

// Reads a TSNode mirror back. The host hands nodes in; a null object, or a
// mirror of the null node (id 0) or without a tree, is refused with false,
// since the runtime would dereference both pointers.
bool _unmarshalNode(JNIEnv* env, jobject object, TSNode* node);

// A Java string of the UTF-8 text `text` (the grammar's names, the
// S-expression), or null for a null pointer or when the VM cannot allocate.
// Converted to UTF-16 here: the VM's "modified UTF-8" differs from UTF-8
// for NUL and supplementary characters.
jstring NewJavaString(JNIEnv* env, const char* text);

// A new TSPoint through its (row, column) constructor, or null.
jobject NewPoint(JNIEnv* env, TSPoint point);

}  // namespace tarn::jni
