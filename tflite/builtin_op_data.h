// Parsed options of the builtin operators this interpreter runs. The interpreter builder
// fills one of these from the operator's options table and hands it to the kernel as
// TfLiteNode::builtin_data.
#ifndef LEXORA_TFLITE_BUILTIN_OP_DATA_H_
#define LEXORA_TFLITE_BUILTIN_OP_DATA_H_

#include <stdint.h>

#include "tflite/common.h"

extern "C" {

// Values follow from position, so kTfLiteActSignBit comes out as 5 and kTfLiteActSigmoid as 6;
// inserting an entry in the middle would renumber those after it. None being 0 means a zero-filled
// options struct asks for no activation.
typedef enum TfLiteFusedActivation {
  kTfLiteActNone = 0,
  kTfLiteActRelu,
  kTfLiteActReluN1To1,
  kTfLiteActRelu6,
  kTfLiteActTanh,
  kTfLiteActSignBit,
  kTfLiteActSigmoid,
} TfLiteFusedActivation;

typedef enum TfLiteFullyConnectedWeightsFormat {
  kTfLiteFullyConnectedWeightsFormatDefault = 0,
  kTfLiteFullyConnectedWeightsFormatShuffled4x16Int8 = 1,
} TfLiteFullyConnectedWeightsFormat;

typedef struct TfLiteFullyConnectedParams {
  TfLiteFusedActivation activation;
  TfLiteFullyConnectedWeightsFormat weights_format;
  bool keep_num_dims;
  bool asymmetric_quantize_inputs;
  TfLiteType quantized_bias_type;
} TfLiteFullyConnectedParams;

typedef struct TfLiteBatchMatMulParams {
  bool adj_x;
  bool adj_y;
  bool asymmetric_quantize_inputs;
} TfLiteBatchMatMulParams;

typedef struct TfLiteAddParams {
  TfLiteFusedActivation activation;
  bool pot_scale_int16;
} TfLiteAddParams;

typedef struct TfLiteSubParams {
  TfLiteFusedActivation activation;
  bool pot_scale_int16;
} TfLiteSubParams;

typedef struct TfLiteMulParams {
  TfLiteFusedActivation activation;
} TfLiteMulParams;

typedef struct TfLiteDivParams {
  TfLiteFusedActivation activation;
} TfLiteDivParams;

typedef struct TfLiteSoftmaxParams {
  float beta;
} TfLiteSoftmaxParams;

typedef struct TfLiteConcatenationParams {
  int axis;
  TfLiteFusedActivation activation;
} TfLiteConcatenationParams;

// Shapes are stored inline up to this bound rather than through a pointer, because the subgraph
// releases builtin_data with one std::free and would leak anything a field pointed to. Whoever
// fills the struct must reject a longer shape first.
enum { kTfLiteReshapeMaxDims = 8 };

typedef struct TfLiteReshapeParams {
  int shape[kTfLiteReshapeMaxDims];
  // The -1 is kept apart from 0, which is a shape with no dimensions, that is, a scalar. Test for
  // it before using the field as a loop bound or an array size.
  int num_dimensions;  // -1 when the options give no shape
} TfLiteReshapeParams;

typedef struct TfLiteGatherParams {
  int axis;
  int batch_dims;
} TfLiteGatherParams;

typedef struct TfLiteReducerParams {
  bool keep_dims;
} TfLiteReducerParams;

typedef struct TfLiteSqueezeParams {
  int squeeze_dims[8];
  int num_squeeze_dims;
} TfLiteSqueezeParams;

// Each mask is a bit set over the positions of the slice specification: begin_mask 5 is binary 101
// and so concerns entries 0 and 2, leaving entry 1 to its explicit begin value.
typedef struct TfLiteStridedSliceParams {
  int begin_mask;
  int end_mask;
  int ellipsis_mask;
  int new_axis_mask;
  int shrink_axis_mask;
  bool offset;
} TfLiteStridedSliceParams;

typedef struct TfLiteSplitParams {
  int num_splits;
} TfLiteSplitParams;

typedef struct TfLiteCastParams {
  TfLiteType in_data_type;
  TfLiteType out_data_type;
} TfLiteCastParams;

typedef struct TfLitePackParams {
  int values_count;
  int axis;
} TfLitePackParams;

typedef struct TfLiteUnpackParams {
  int num;
  int axis;
} TfLiteUnpackParams;

}  // extern "C"

#endif  // LEXORA_TFLITE_BUILTIN_OP_DATA_H_
