// The forward pass of an embedding network (20 features of one UINT8 space, 32 dimensions,
// hidden layers of 256 and 64 outputs, 8 classes) against Eigen dense matrix-vector
// products of the same shapes with the same activations, in the same run. Run:
//   build/bench/text_analysis/embedding_network_bench
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Eigen/Core"
#include "benchmark/benchmark.h"
#include "nlp/pelk/components/common/mobile/embedding_network.h"
#include "nlp/pelk/components/common/mobile/embedding_network.pb.h"
#include "nlp/pelk/components/common/mobile/embedding_network_params_from_proto.h"

namespace {

namespace pm = ::nlp_pelk::mobile;

constexpr int kFeatures = 20;
constexpr int kVocabulary = 1000;
constexpr int kDims = 32;
// 20 * 32 = 640, the input width of the first hidden layer and the length Eigen's input vector is
// mapped with.
constexpr int kConcat = kFeatures * kDims;
constexpr int kHidden0 = 256;
constexpr int kHidden1 = 64;
constexpr int kClasses = 8;

std::vector<float> RandomValues(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  std::vector<float> v(n);
  for (float& x : v) x = dist(rng);
  return v;
}

// Values go in row by row, so element (r, c) sits at r * cols + c, the order Transposed reads them
// back in. The fixed seed gives the same weights in every run.
void SetRandom(pm::MatrixParams* matrix, int rows, int cols, uint32_t seed) {
  matrix->set_rows(rows);
  matrix->set_cols(cols);
  for (float v : RandomValues(static_cast<size_t>(rows) * cols, seed)) matrix->add_value(v);
}

struct Model {
  Model() {
    auto proto = std::make_unique<pm::EmbeddingNetworkProto>();
    pm::MatrixParams* embeddings = proto->add_embeddings();
    embeddings->set_rows(kVocabulary);
    embeddings->set_cols(kDims);
    embeddings->set_quant_type(static_cast<int>(nlp_pelk::QuantizationType::UINT8));
    std::mt19937 rng(7);
    std::string bytes(kVocabulary * kDims, '\0');
    for (char& b : bytes) b = static_cast<char>(rng() & 0xFF);
    embeddings->set_quant_weights(bytes);
    std::string scales;
    // The explicit length 2 keeps the leading zero byte, at which a plain C string would end; the
    // 1000 rows give 2000 bytes.
    for (int r = 0; r < kVocabulary; ++r) scales += std::string("\x00\x3C", 2);  // 1/128
    embeddings->set_col_scales(scales);
    proto->add_embedding_num_features(kFeatures);
    SetRandom(proto->add_hidden(), kConcat, kHidden0, 1);
    SetRandom(proto->add_hidden_bias(), kHidden0, 1, 2);
    SetRandom(proto->add_hidden(), kHidden0, kHidden1, 3);
    SetRandom(proto->add_hidden_bias(), kHidden1, 1, 4);
    SetRandom(proto->mutable_softmax(), kHidden1, kClasses, 5);
    SetRandom(proto->mutable_softmax_bias(), kClasses, 1, 6);
    // The Eigen anchor gets the same float weights, transposed into output-major order.
    hidden0 = Transposed(proto->hidden(0));
    hidden1 = Transposed(proto->hidden(1));
    softmax = Transposed(proto->softmax());
    bias0 = Column(proto->hidden_bias(0));
    bias1 = Column(proto->hidden_bias(1));
    bias2 = Column(proto->softmax_bias());
    // This moves the proto away, so the Eigen copies above must be taken first. The network is
    // created from a raw pointer to params, which is declared before it and so destroyed after it.
    params = std::move(pm::EmbeddingNetworkParamsFromProto::Create(std::move(proto))).value();
    network = std::move(pm::EmbeddingNetwork::Create(params.get())).value();
    for (int i = 0; i < kFeatures; ++i) {
      types.push_back(std::make_unique<pm::NumericFeatureType>("f" + std::to_string(i),
                                                                kVocabulary));
      types.back()->set_base(i);
    }
    features.resize(1);
    // The ids run 0, 37, 74 up to 19 * 37 = 703, distinct and inside the vocabulary. The vector
    // gets raw pointers, while types keeps ownership.
    for (int i = 0; i < kFeatures; ++i) features[0].add(types[i].get(), (i * 37) % kVocabulary);
    // Computed once here as the input of the Eigen side, whose timed loop therefore holds no
    // embedding lookup.
    network->ConcatEmbeddings(features, &concat);
  }

  // A 640 x 256 weight matrix becomes 256 x 640, so that multiplying it by a 640-long column gives
  // the 256 outputs. With 256 columns, value 258 is (1, 2) and lands in out(2, 1).
  static Eigen::MatrixXf Transposed(const pm::MatrixParams& m) {
    Eigen::MatrixXf out(m.cols(), m.rows());
    for (int r = 0; r < m.rows(); ++r) {
      for (int c = 0; c < m.cols(); ++c) out(c, r) = m.value(r * m.cols() + c);
    }
    return out;
  }
  // The map only views the proto's floats; returning a VectorXf copies them, so the result
  // outlives the proto.
  static Eigen::VectorXf Column(const pm::MatrixParams& m) {
    return Eigen::Map<const Eigen::VectorXf>(m.value().data(), m.rows());
  }

  std::unique_ptr<pm::EmbeddingNetworkParamsFromProto> params;
  std::unique_ptr<pm::EmbeddingNetwork> network;
  std::vector<std::unique_ptr<pm::NumericFeatureType>> types;
  std::vector<pm::FeatureVector> features;
  std::vector<float> concat;
  Eigen::MatrixXf hidden0, hidden1, softmax;
  Eigen::VectorXf bias0, bias1, bias2;
};

// Built on the first call and then shared by both benchmarks, which fetch it before their timed
// loops, so set-up is not measured.
Model& GetModel() {
  static Model* model = new Model();
  return *model;
}

void BM_EmbeddingNetworkForward(benchmark::State& state) {
  const Model& model = GetModel();
  std::vector<float> scores;
  for (auto _ : state) {
    model.network->ComputeFinalScores(model.features, &scores);
    benchmark::DoNotOptimize(scores.data());
  }
}

void BM_EigenMatrixVector(benchmark::State& state) {
  const Model& model = GetModel();
  const Eigen::Map<const Eigen::VectorXf> x(model.concat.data(), kConcat);
  Eigen::VectorXf h0(kHidden0), h1(kHidden1), scores(kClasses);
  for (auto _ : state) {
    // noalias lets Eigen write the product straight into h0 without a temporary, which is valid
    // because h0 does not appear on the right.
    h0.noalias() = model.hidden0 * x;
    h0 = (h0 + model.bias0).cwiseMax(0.0f);
    h1.noalias() = model.hidden1 * h0;
    h1 = (h1 + model.bias1).cwiseMax(0.0f);
    scores.noalias() = model.softmax * h1;
    // The last layer adds its bias without the clamp at zero, so scores can be negative.
    scores += model.bias2;
    benchmark::DoNotOptimize(scores.data());
  }
}

BENCHMARK(BM_EmbeddingNetworkForward);
BENCHMARK(BM_EigenMatrixVector);

}  // namespace

BENCHMARK_MAIN();
