// Natives of TSLanguages: the address of each grammar's static language
// record. Only the grammars that the library holds have a native; a
// grammar's native arrives with the grammar.
#include <jni.h>
#include <tree_sitter/api.h>

#include "handles.h"

extern "C" {

const TSLanguage* tree_sitter_tarn(void);
const TSLanguage* tree_sitter_toml(void);
const TSLanguage* tree_sitter_hcl(void);
const TSLanguage* tree_sitter_bigquery(void);
const TSLanguage* tree_sitter_postgres(void);
const TSLanguage* tree_sitter_redshift(void);
const TSLanguage* tree_sitter_snowflake(void);

JNIEXPORT jlong JNICALL Java_com_quorvane_treesitter_jni_TSLanguages_tarn(JNIEnv*, jclass) {
  return tarn::jni::ToHandle(tree_sitter_tarn());
}

JNIEXPORT jlong JNICALL Java_com_quorvane_treesitter_jni_TSLanguages_toml(JNIEnv*, jclass) {
  return tarn::jni::ToHandle(tree_sitter_toml());
}

JNIEXPORT jlong JNICALL Java_com_quorvane_treesitter_jni_TSLanguages_hcl(JNIEnv*, jclass) {
  return tarn::jni::ToHandle(tree_sitter_hcl());
}

JNIEXPORT jlong JNICALL Java_com_quorvane_treesitter_jni_TSLanguages_bigquery(JNIEnv*, jclass) {
  return tarn::jni::ToHandle(tree_sitter_bigquery());
}

JNIEXPORT jlong JNICALL Java_com_quorvane_treesitter_jni_TSLanguages_redshift(JNIEnv*, jclass) {
  return tarn::jni::ToHandle(tree_sitter_redshift());
}

JNIEXPORT jlong JNICALL Java_com_quorvane_treesitter_jni_TSLanguages_postgres(JNIEnv*, jclass) {
  return tarn::jni::ToHandle(tree_sitter_postgres());
}

JNIEXPORT jlong JNICALL Java_com_quorvane_treesitter_jni_TSLanguages_snowflake(JNIEnv*, jclass) {
  return tarn::jni::ToHandle(tree_sitter_snowflake());
}

}  // extern "C"
